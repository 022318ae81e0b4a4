# The GTK file icons are compiled into this test directly, so the test does
# not need the rest of the Linux platform library.
pkg_check_modules(TANDRELL_ICONTEST_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 gio-2.0)
tandrell_add_test(test_file_icons
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/file_icons_gtk_test.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/linux/file_icons_gtk.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/linux/pixbuf_pixels.cpp
  LIBS tandrell_platform_headless PkgConfig::TANDRELL_ICONTEST_GTK)
