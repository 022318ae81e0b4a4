# Recording tray icons and global-shortcut service (platform/tray.h,
# platform/global_shortcut.h): no toolkit, used by tests and headless runs.
target_sources(tandrell_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/recording_shell.cpp)
