# Clipboard capture: the watcher, the reader and writers over the platform
# clipboard, the change handler and the source application.
add_library(tandrell_capture STATIC
  ${CMAKE_CURRENT_LIST_DIR}/change_handler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clipboard_formats.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clipboard_io.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clipboard_monitor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_hash.cpp
  ${CMAKE_CURRENT_LIST_DIR}/source_app.cpp)
target_link_libraries(tandrell_capture
  PUBLIC tandrell_common tandrell_database tandrell_platform tandrell_images
  PRIVATE tandrell_detect tandrell_rtf tandrell_og Threads::Threads)
target_link_libraries(tandrell_core INTERFACE tandrell_capture)
