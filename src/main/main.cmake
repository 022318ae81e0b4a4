# The start-up sequence (testable on the headless platform) and the program.
add_library(tandrell_startup STATIC
  ${CMAKE_CURRENT_LIST_DIR}/startup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugin_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_config.cpp)
target_link_libraries(tandrell_startup PUBLIC
  tandrell_shell tandrell_ipc tandrell_ipc_commands tandrell_window_commands tandrell_database
  tandrell_platform tandrell_capture tandrell_og tandrell_drag_out_commands
  tandrell_updater)

add_library(tandrell_program STATIC ${CMAKE_CURRENT_LIST_DIR}/program.cpp)
target_link_libraries(tandrell_program PUBLIC tandrell_startup tandrell_ui_assets
  tandrell_platform_linux tandrell_error_http)

add_executable(tandrell ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(tandrell PRIVATE tandrell_program)
set_target_properties(tandrell PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
