# The sync engine's own rows that grow with the history (sync_state).
add_library(tandrell_sync_state STATIC ${CMAKE_CURRENT_LIST_DIR}/sync_state.cpp)
target_link_libraries(tandrell_sync_state PUBLIC tandrell_ipc tandrell_database)
target_link_libraries(tandrell_core INTERFACE tandrell_sync_state)
