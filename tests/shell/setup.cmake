# The shortcut, tray switch, tutorial seed, heartbeat (loopback service with
# cpp-httplib) and health check.
if(NOT TARGET PkgConfig::TANDRELL_SETUPTEST_HTTPLIB)
  pkg_check_modules(TANDRELL_SETUPTEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
tandrell_add_test(test_shell_setup
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/shortcut_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tutorial_seed_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/heartbeat_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/health_check_test.cpp
  LIBS tandrell_shell_setup PkgConfig::TANDRELL_SETUPTEST_HTTPLIB)
