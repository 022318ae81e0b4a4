# The script engine's compilers off for our WebKit processes only.
add_executable(test_script_jit ${CMAKE_CURRENT_LIST_DIR}/script_jit_test.cpp)
target_link_libraries(test_script_jit PRIVATE tandrell_platform_linux GTest::gtest_main)
add_test(NAME script_jit COMMAND test_script_jit)
