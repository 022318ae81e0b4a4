# The process-wide file manager (interface in file_manager.h).
target_sources(tandrell_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/file_manager.cpp)
