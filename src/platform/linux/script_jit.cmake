# The page's script runs without the script engine's compilers.
target_sources(tandrell_platform_linux PRIVATE ${CMAKE_CURRENT_LIST_DIR}/script_jit.cpp)
