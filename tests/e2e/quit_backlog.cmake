# Quitting while copies wait to be stored (the real program under Xvfb).
if(TARGET tandrell)
  add_test(NAME e2e_quit_backlog
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/quit_backlog_e2e.sh $<TARGET_FILE:tandrell>)
  set_tests_properties(e2e_quit_backlog PROPERTIES LABELS "e2e;x11" TIMEOUT 240)
endif()
