# Tray, global shortcut and second start of the real program under Xvfb with a
# tray host (needs the UI built into it: scripts/build), on the bare server
# and under a window manager.
if(TARGET tandrell)
  add_test(NAME e2e_setup COMMAND ${CMAKE_CURRENT_LIST_DIR}/setup_e2e.sh $<TARGET_FILE:tandrell>)
  add_test(NAME e2e_setup_wm COMMAND ${CMAKE_CURRENT_LIST_DIR}/setup_e2e.sh $<TARGET_FILE:tandrell>)
  set_tests_properties(e2e_setup e2e_setup_wm PROPERTIES LABELS "e2e;x11" TIMEOUT 240)
  set_tests_properties(e2e_setup_wm PROPERTIES ENVIRONMENT TANDRELL_E2E_WM=openbox)
endif()
