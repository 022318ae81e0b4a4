# The account's secrets in the desktop's credential store.
add_library(tandrell_credentials STATIC ${CMAKE_CURRENT_LIST_DIR}/credentials.cpp)
target_link_libraries(tandrell_credentials PUBLIC tandrell_ipc tandrell_platform)
target_link_libraries(tandrell_core INTERFACE tandrell_credentials)
