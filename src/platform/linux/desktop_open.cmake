# Links GIO has no program for: the desktop portal, then xdg-open.
target_sources(tandrell_platform_linux PRIVATE ${CMAKE_CURRENT_LIST_DIR}/desktop_open.cpp)
