# Start Hidden and second starts on the real program under Xvfb.
if(TARGET tandrell)
  add_test(NAME e2e_hidden_start
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/hidden_start_e2e.sh $<TARGET_FILE:tandrell>)
  set_tests_properties(e2e_hidden_start PROPERTIES LABELS "e2e;x11" TIMEOUT 240)
endif()
