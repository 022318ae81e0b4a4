# Tray, global shortcut and second start of the real program under Xvfb with a
# tray host (needs the UI built into it: scripts/build).
if(TARGET tandrell)
  add_test(NAME e2e_setup COMMAND ${CMAKE_CURRENT_LIST_DIR}/setup_e2e.sh $<TARGET_FILE:tandrell>)
  set_tests_properties(e2e_setup PROPERTIES LABELS "e2e;x11" TIMEOUT 240)
endif()
