# The application shell: crash counter, start-up logging, error reporting,
# the embedded configuration and permissions, and the shell's commands.
include(${CMAKE_SOURCE_DIR}/config/services.cmake)

set(_tandrell_cfg ${CMAKE_SOURCE_DIR}/config)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${_tandrell_cfg}/app.json ${_tandrell_cfg}/permissions.json
  ${_tandrell_cfg}/icons/icon-32x32.rgba ${_tandrell_cfg}/services.cmake)
file(READ ${_tandrell_cfg}/app.json TANDRELL_APP_JSON)
file(READ ${_tandrell_cfg}/permissions.json TANDRELL_PERMISSIONS_JSON)
file(READ ${_tandrell_cfg}/icons/icon-32x32.rgba _tandrell_icon HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," TANDRELL_ICON_BYTES "${_tandrell_icon}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/config_data.cpp.in
  ${CMAKE_CURRENT_BINARY_DIR}/config_data.cpp @ONLY)

add_library(tandrell_shell STATIC
  ${CMAKE_CURRENT_LIST_DIR}/app_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crash_counter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/error_reporting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/permissions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup_log.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/config_data.cpp)
target_link_libraries(tandrell_shell PUBLIC tandrell_ipc tandrell_database tandrell_platform
  tandrell_common Threads::Threads)
target_link_libraries(tandrell_core INTERFACE tandrell_shell)
