tandrell_add_test(test_gtk_window
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gtk_window_test.cpp
  LIBS tandrell_platform_linux tandrell_test_xvfb
  LABELS x11)
