# The monitor under a point (interface in monitors.h).
target_sources(tandrell_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/monitors.cpp)
