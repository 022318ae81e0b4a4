# The process-wide system clipboard (interface in clipboard.h).
target_sources(tandrell_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/clipboard.cpp)
