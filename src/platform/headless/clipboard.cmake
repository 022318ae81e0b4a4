# Scripted clipboard for capture and copy-back tests.
target_sources(tandrell_platform_headless PRIVATE ${CMAKE_CURRENT_LIST_DIR}/headless_clipboard.cpp)
