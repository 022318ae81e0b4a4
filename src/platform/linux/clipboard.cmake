# The X11 clipboard: XFixes listener, reads on a connection of their own,
# GTK writes, owner lookup through X-Resource.
pkg_check_modules(TANDRELL_CLIP_X11 REQUIRED IMPORTED_TARGET x11 xfixes xres gtk+-3.0 gio-unix-2.0)
target_sources(tandrell_platform_linux PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/x11_clipboard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11_clipboard_listener.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11_clipboard_owner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11_selection_reader.cpp)
target_link_libraries(tandrell_platform_linux PRIVATE PkgConfig::TANDRELL_CLIP_X11)
