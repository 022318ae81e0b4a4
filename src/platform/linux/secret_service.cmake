# The credential store over the Secret Service (libsecret). A library of its
# own, so the keyring tests need no toolkit.
pkg_check_modules(TANDRELL_SECRET REQUIRED IMPORTED_TARGET libsecret-1)
add_library(tandrell_secret_service STATIC ${CMAKE_CURRENT_LIST_DIR}/secret_service_store.cpp)
target_link_libraries(tandrell_secret_service
  PUBLIC tandrell_platform PRIVATE PkgConfig::TANDRELL_SECRET)
target_link_libraries(tandrell_platform_linux PUBLIC tandrell_secret_service)
