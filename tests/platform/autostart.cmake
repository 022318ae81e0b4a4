tandrell_add_test(test_xdg_autostart
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/xdg_autostart_test.cpp
  LIBS tandrell_xdg_autostart)
