# The X11 clipboard under a private Xvfb, with xclip and a small owner helper
# as the other application.
pkg_check_modules(TANDRELL_CLIPTEST_X11 REQUIRED IMPORTED_TARGET x11 gtk+-3.0)
add_executable(clipboard_owner_helper ${CMAKE_CURRENT_LIST_DIR}/clipboard_owner_helper.cpp)
target_link_libraries(clipboard_owner_helper PRIVATE PkgConfig::TANDRELL_CLIPTEST_X11)
tandrell_add_test(test_clipboard_x11
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/clipboard_x11_test.cpp
  LIBS tandrell_capture tandrell_platform_linux tandrell_platform_headless tandrell_database
       tandrell_test_xvfb PkgConfig::TANDRELL_CLIPTEST_X11
  LABELS x11)
target_compile_definitions(test_clipboard_x11 PRIVATE
  CLIPBOARD_OWNER_HELPER="$<TARGET_FILE:clipboard_owner_helper>")
add_dependencies(test_clipboard_x11 clipboard_owner_helper)
