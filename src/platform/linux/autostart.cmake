# Launch at login as an XDG autostart entry: plain files, no toolkit, so its
# tests run without a display.
add_library(tandrell_xdg_autostart STATIC ${CMAKE_CURRENT_LIST_DIR}/xdg_autostart.cpp)
target_link_libraries(tandrell_xdg_autostart PUBLIC tandrell_platform)
target_link_libraries(tandrell_platform_linux PUBLIC tandrell_xdg_autostart)
