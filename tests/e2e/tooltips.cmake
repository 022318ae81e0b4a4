# Tooltips of the web view in the real program under Xvfb: a click that
# changes the view under a still pointer leaves no tooltip behind.
if(TARGET tandrell)
  add_test(NAME e2e_tooltips
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/tooltips_e2e.sh $<TARGET_FILE:tandrell>)
  set_tests_properties(e2e_tooltips PROPERTIES LABELS "e2e;x11" TIMEOUT 120)
endif()
