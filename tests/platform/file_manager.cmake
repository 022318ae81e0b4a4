# Reveal in the file manager over a private session bus.
pkg_check_modules(TANDRELL_FMTEST_GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_executable(test_file_manager_dbus ${CMAKE_CURRENT_LIST_DIR}/file_manager_dbus_test.cpp)
target_link_libraries(test_file_manager_dbus PRIVATE tandrell_platform_linux tandrell_test_support
  PkgConfig::TANDRELL_FMTEST_GIO GTest::gtest_main)
# The bus starts no installed service: a desktop's file manager would answer
# in place of the test's own, and what it starts would outlive the test.
add_test(NAME file_manager_dbus COMMAND dbus-run-session
  --config-file=${CMAKE_SOURCE_DIR}/tests/support/session-bus.conf -- $<TARGET_FILE:test_file_manager_dbus>)
