# Tray icon (with trayer as the tray host), global shortcuts under Xvfb, and
# the single instance over a Unix socket.
pkg_check_modules(TANDRELL_TEST_SETUP_X11 REQUIRED IMPORTED_TARGET gtk+-3.0 x11)
tandrell_add_test(test_setup_x11
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/setup_x11_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/single_instance_test.cpp
  LIBS tandrell_platform_linux tandrell_test_xvfb PkgConfig::TANDRELL_TEST_SETUP_X11
  LABELS x11)
