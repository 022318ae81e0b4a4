# The shortcut parser and commands, the tray switch, the tutorial seed, the
# usage heartbeat and the start-up health check.
add_library(tandrell_shell_setup STATIC
  ${CMAKE_CURRENT_LIST_DIR}/shortcut.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tutorial_seed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/heartbeat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/health_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/setup_commands.cpp)
target_link_libraries(tandrell_shell_setup
  PUBLIC tandrell_shell tandrell_ipc tandrell_database tandrell_platform tandrell_common
  PRIVATE CURL::libcurl Threads::Threads)
target_link_libraries(tandrell_core INTERFACE tandrell_shell_setup)
