# Links out of the settings opened by the desktop's opener (the real program under Xvfb).
if(TARGET tandrell)
  add_test(NAME e2e_open_links
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/open_links_e2e.sh $<TARGET_FILE:tandrell>)
  set_tests_properties(e2e_open_links PROPERTIES LABELS "e2e;x11" TIMEOUT 240)
endif()
