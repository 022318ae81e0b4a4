# Tests that need a display link tandrell_test_xvfb.
pkg_check_modules(TANDRELL_TEST_X11 REQUIRED IMPORTED_TARGET x11)
add_library(tandrell_test_xvfb STATIC ${CMAKE_CURRENT_LIST_DIR}/xvfb.cpp)
target_include_directories(tandrell_test_xvfb PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(tandrell_test_xvfb PUBLIC PkgConfig::TANDRELL_TEST_X11)
