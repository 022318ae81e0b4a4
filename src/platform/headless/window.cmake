# Headless window, page and event loop for start-up and window tests.
target_sources(tandrell_platform_headless PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/headless_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/headless_app.cpp)
