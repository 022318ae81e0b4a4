# The settings the program makes for itself and its WebKit processes, kept
# from the programs it starts for the user.
target_sources(tandrell_platform_linux PRIVATE ${CMAKE_CURRENT_LIST_DIR}/own_environment.cpp)
