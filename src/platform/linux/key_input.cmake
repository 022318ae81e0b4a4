# The paste shortcut through XTest.
pkg_check_modules(TANDRELL_XTEST REQUIRED IMPORTED_TARGET x11 xtst)
target_sources(tandrell_platform_linux PRIVATE ${CMAKE_CURRENT_LIST_DIR}/xtest_key_input.cpp)
target_link_libraries(tandrell_platform_linux PUBLIC PkgConfig::TANDRELL_XTEST)
