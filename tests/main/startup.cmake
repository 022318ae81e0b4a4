tandrell_add_test(test_startup
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_test.cpp
  LIBS tandrell_startup tandrell_platform_headless)
