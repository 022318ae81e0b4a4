tandrell_add_test(test_clipboard_commands
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/history_commands_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/pinboard_commands_test.cpp
  LIBS tandrell_clipboard_commands)
