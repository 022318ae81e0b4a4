# The strip's history, statistics and pinboard commands.
add_library(tandrell_clipboard_commands STATIC
  ${CMAKE_CURRENT_LIST_DIR}/history_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pinboard_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stats_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clipboard_commands.cpp)
target_link_libraries(tandrell_clipboard_commands PUBLIC tandrell_ipc tandrell_images)
target_link_libraries(tandrell_core INTERFACE tandrell_clipboard_commands)
