# Recording tray icons and global shortcuts for set-up and command tests.
target_sources(tandrell_platform_headless PRIVATE ${CMAKE_CURRENT_LIST_DIR}/recording_shell.cpp)
