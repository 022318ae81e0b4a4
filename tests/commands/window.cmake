tandrell_add_test(test_window_commands
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_commands_test.cpp
  LIBS tandrell_window_commands tandrell_platform_headless)
