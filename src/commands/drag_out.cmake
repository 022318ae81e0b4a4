# Files for dragging cards out of the window, and reveal in the file manager.
add_library(tandrell_drag_out_commands STATIC ${CMAKE_CURRENT_LIST_DIR}/drag_out_commands.cpp)
target_link_libraries(tandrell_drag_out_commands PUBLIC tandrell_ipc tandrell_images tandrell_platform)
target_link_libraries(tandrell_core INTERFACE tandrell_drag_out_commands)
