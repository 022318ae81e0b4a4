# Commands only from our own page: a call from any other page in the view is
# refused before it reaches the handler.
pkg_check_modules(TANDRELL_TEST_SENDER_BROTLI REQUIRED IMPORTED_TARGET libbrotlienc)
tandrell_add_test(test_web_view_sender
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_view_sender_test.cpp
  LIBS tandrell_platform_linux tandrell_test_xvfb PkgConfig::TANDRELL_TEST_SENDER_BROTLI
  LABELS x11
  TIMEOUT 240)
