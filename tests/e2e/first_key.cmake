# The real program under Xvfb, started afresh several times: the first key
# typed after the shortcut shows the strip again reaches the search.
if(TARGET tandrell)
  add_test(NAME e2e_first_key
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/first_key_e2e.sh $<TARGET_FILE:tandrell>)
  set_tests_properties(e2e_first_key PROPERTIES LABELS "e2e;x11" TIMEOUT 600)
endif()
