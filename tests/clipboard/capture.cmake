# The capture path on the scripted clipboard: reader, writers, change handler,
# source application and the watcher.
if(NOT TARGET PkgConfig::TANDRELL_CAPTURETEST_VIPS)
  pkg_check_modules(TANDRELL_CAPTURETEST_VIPS REQUIRED IMPORTED_TARGET vips)
endif()
find_package(ZLIB REQUIRED)
tandrell_add_test(test_capture
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/image_fixtures.cpp
    ${CMAKE_CURRENT_LIST_DIR}/change_handler_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/clipboard_io_test.cpp
  LIBS tandrell_capture tandrell_platform_headless PkgConfig::TANDRELL_CAPTURETEST_VIPS ZLIB::ZLIB)
