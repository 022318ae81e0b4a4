# The program's own EGL vendor, chosen and answering through the real libglvnd.
pkg_check_modules(TANDRELL_GLTEST REQUIRED IMPORTED_TARGET egl gio-2.0)
add_executable(test_gl_choice ${CMAKE_CURRENT_LIST_DIR}/gl_choice_test.cpp)
target_link_libraries(test_gl_choice PRIVATE tandrell_platform_linux PkgConfig::TANDRELL_GLTEST GTest::gtest_main)
target_compile_definitions(test_gl_choice PRIVATE TANDRELL_BUILD_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(test_gl_choice tandrell_no_gl_egl)
add_test(NAME gl_choice COMMAND test_gl_choice)
