# Copy back onto the clipboard and the paste shortcut.
add_library(tandrell_copy_back_commands STATIC ${CMAKE_CURRENT_LIST_DIR}/copy_back_commands.cpp)
target_link_libraries(tandrell_copy_back_commands
  PUBLIC tandrell_ipc tandrell_clipboard_commands tandrell_capture)
target_link_libraries(tandrell_core INTERFACE tandrell_copy_back_commands)
