pkg_check_modules(TANDRELL_TEST_ERR_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
tandrell_add_test(test_error_http
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/error_transport_http_test.cpp
  LIBS tandrell_error_http PkgConfig::TANDRELL_TEST_ERR_HTTPLIB
  TIMEOUT 60)
