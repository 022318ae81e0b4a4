pkg_check_modules(TANDRELL_TEST_WEBVIEW_BROTLI REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(TANDRELL_TEST_WEBVIEW_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
tandrell_add_test(test_web_view
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_view_test.cpp
  LIBS tandrell_platform_linux tandrell_window_commands tandrell_ui_assets tandrell_test_xvfb PkgConfig::TANDRELL_TEST_WEBVIEW_BROTLI
    PkgConfig::TANDRELL_TEST_WEBVIEW_HTTPLIB
  LABELS x11)
