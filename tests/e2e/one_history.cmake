# Later starts on a running program's history from other runtime folders and
# displays (needs the UI built into it: scripts/build).
if(TARGET tandrell)
  add_test(NAME e2e_one_history
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/one_history_e2e.sh $<TARGET_FILE:tandrell>)
  set_tests_properties(e2e_one_history PROPERTIES LABELS "e2e;x11" TIMEOUT 180)
endif()
