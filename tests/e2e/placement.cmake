# The real program under a wide Xvfb split into two monitors: the strip is
# placed on the monitor under the pointer, on the bare server and under a
# window manager.
if(TARGET tandrell)
  add_test(NAME e2e_placement COMMAND ${CMAKE_CURRENT_LIST_DIR}/placement_e2e.sh $<TARGET_FILE:tandrell>)
  add_test(NAME e2e_placement_wm COMMAND ${CMAKE_CURRENT_LIST_DIR}/placement_e2e.sh $<TARGET_FILE:tandrell>)
  set_tests_properties(e2e_placement e2e_placement_wm PROPERTIES LABELS "e2e;x11" TIMEOUT 180)
  set_tests_properties(e2e_placement_wm PROPERTIES ENVIRONMENT TANDRELL_E2E_WM=openbox)
endif()
