tandrell_add_test(test_ipc
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dispatcher_test.cpp ${CMAKE_CURRENT_LIST_DIR}/core_commands_test.cpp
  LIBS tandrell_ipc_commands tandrell_platform_headless)
