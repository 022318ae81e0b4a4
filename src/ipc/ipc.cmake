# The dispatcher and the generated argument adapters.
add_library(tandrell_ipc STATIC
  ${CMAKE_CURRENT_LIST_DIR}/command_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_params.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serial_lane.cpp)
target_link_libraries(tandrell_ipc PUBLIC tandrell_common tandrell_database tandrell_platform)
target_link_libraries(tandrell_core INTERFACE tandrell_ipc)

# The commands whose bodies the core holds, gathered for start-up.
add_library(tandrell_ipc_commands STATIC ${CMAKE_CURRENT_LIST_DIR}/store_commands.cpp)
target_link_libraries(tandrell_ipc_commands PUBLIC tandrell_ipc tandrell_shell tandrell_clipboard_commands
  tandrell_copy_back_commands tandrell_drag_out_commands tandrell_capture tandrell_outbox tandrell_sync_state
  tandrell_sync_commands tandrell_credentials)
target_link_libraries(tandrell_core INTERFACE tandrell_ipc_commands)
