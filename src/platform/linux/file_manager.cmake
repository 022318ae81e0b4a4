# Reveal in the file manager over D-Bus (GIO).
target_sources(tandrell_platform_linux PRIVATE ${CMAKE_CURRENT_LIST_DIR}/dbus_file_manager.cpp)
