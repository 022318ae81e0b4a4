# The real core without a window, driven through pipes by the web UI's sync
# tests (ui/tests/doubles/coreHost.ts). A test program: never installed.
add_executable(tandrell-core-host ${CMAKE_CURRENT_LIST_DIR}/core_host_main.cpp)
target_link_libraries(tandrell-core-host PRIVATE tandrell_startup tandrell_platform_headless
  tandrell_outbox tandrell_sync_state)
set_target_properties(tandrell-core-host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_test(NAME core_host_history
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/core_host_history_test.sh $<TARGET_FILE:tandrell-core-host>)
set_tests_properties(core_host_history PROPERTIES TIMEOUT 120)
