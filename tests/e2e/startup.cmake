# The real program under Xvfb (needs the UI built into it: scripts/build).
if(TARGET tandrell)
  add_test(NAME e2e_startup
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/startup_e2e.sh $<TARGET_FILE:tandrell>)
  set_tests_properties(e2e_startup PROPERTIES LABELS "e2e;x11" TIMEOUT 180)
endif()
