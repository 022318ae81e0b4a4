tandrell_add_test(test_monitors
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/monitors_test.cpp
  LIBS tandrell_platform)
