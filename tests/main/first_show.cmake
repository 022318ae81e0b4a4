tandrell_add_test(test_first_show
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/first_show_test.cpp
  LIBS tandrell_app_setup)
