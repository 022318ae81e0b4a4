pkg_check_modules(TANDRELL_TEST_KEY_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 x11 xtst)
tandrell_add_test(test_key_input
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/xtest_key_input_test.cpp
  LIBS tandrell_platform_linux tandrell_test_xvfb PkgConfig::TANDRELL_TEST_KEY_GTK
  LABELS x11)
