# File icons through GIO and the GTK icon theme.
pkg_check_modules(TANDRELL_ICONS_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 gio-2.0)
target_sources(tandrell_platform_linux PRIVATE ${CMAKE_CURRENT_LIST_DIR}/file_icons_gtk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pixbuf_pixels.cpp)
target_link_libraries(tandrell_platform_linux PRIVATE PkgConfig::TANDRELL_ICONS_GTK)
