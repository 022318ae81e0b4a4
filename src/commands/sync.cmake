# The synced record, file and link-thumbnail commands.
add_library(tandrell_sync_commands STATIC
  ${CMAKE_CURRENT_LIST_DIR}/sync_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sync_record_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sync_file_commands.cpp)
target_link_libraries(tandrell_sync_commands
  PUBLIC tandrell_ipc tandrell_clipboard_commands tandrell_images
  PRIVATE tandrell_detect tandrell_rtf tandrell_og)
target_link_libraries(tandrell_core INTERFACE tandrell_sync_commands)
