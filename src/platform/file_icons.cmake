# The process-wide file icon provider (interface in file_icons.h).
target_sources(tandrell_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/file_icons.cpp)
