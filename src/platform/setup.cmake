# Recording tray icons and global-shortcut service (platform/tray.h,
# platform/global_shortcut.h): no toolkit, used by tests and headless runs.
# The single instance (a lock file and a Unix socket beside the history)
# needs no toolkit either: the program and the core host share it.
target_sources(tandrell_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/recording_shell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/single_instance.cpp)
