# The set-up step and the handlers of the tray, the global shortcut and a
# second start; start-up links them.
add_library(tandrell_app_setup STATIC
  ${CMAKE_CURRENT_LIST_DIR}/setup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/first_show.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell_events.cpp)
target_link_libraries(tandrell_app_setup PUBLIC
  tandrell_shell_setup tandrell_shell tandrell_capture tandrell_window_commands tandrell_ipc
  tandrell_database tandrell_platform Threads::Threads)
if(TARGET tandrell_startup)
  target_link_libraries(tandrell_startup PUBLIC tandrell_app_setup)
endif()
