# Tray icons (GtkStatusIcon) and global shortcuts (X key grabs).
pkg_check_modules(TANDRELL_SETUP_X11 REQUIRED IMPORTED_TARGET gtk+-3.0 gdk-x11-3.0 x11)
target_sources(tandrell_platform_linux PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/gtk_tray.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11_global_shortcuts.cpp)
target_link_libraries(tandrell_platform_linux PRIVATE PkgConfig::TANDRELL_SETUP_X11)
