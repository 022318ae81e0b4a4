# The monitors as the X server lists them (RandR 1.5).
pkg_check_modules(TANDRELL_XRANDR REQUIRED IMPORTED_TARGET xrandr)
target_sources(tandrell_platform_linux PRIVATE ${CMAKE_CURRENT_LIST_DIR}/x11_monitors.cpp)
target_link_libraries(tandrell_platform_linux PRIVATE PkgConfig::TANDRELL_XRANDR)
