tandrell_add_test(test_app_setup
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_test.cpp
  LIBS tandrell_startup tandrell_app_setup tandrell_platform_headless tandrell_platform_linux)
