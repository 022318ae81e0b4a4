# The sync outbox over sync_dirty_queue.
add_library(tandrell_outbox STATIC ${CMAKE_CURRENT_LIST_DIR}/outbox.cpp)
target_link_libraries(tandrell_outbox PUBLIC tandrell_ipc tandrell_database)
target_link_libraries(tandrell_core INTERFACE tandrell_outbox)
