tandrell_add_test(test_drag_out_commands
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/drag_out_commands_test.cpp
  LIBS tandrell_drag_out_commands)
