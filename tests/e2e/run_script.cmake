# scripts/run's own screen on a new account (stand-ins for set-up, build and program).
add_test(NAME e2e_run_script
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_script_e2e.sh ${PROJECT_SOURCE_DIR}/scripts/run)
set_tests_properties(e2e_run_script PROPERTIES LABELS "e2e" TIMEOUT 60)
