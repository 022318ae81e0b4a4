# The real program under Xvfb pastes twenty times in a row into a text window:
# on the bare server, and under a window manager with every core busy, where
# the focus comes back to the text window only after the strip hides. The busy
# run has the machine to itself, so neither it nor other tests skew the other.
if(TARGET tandrell AND TARGET e2e_paste_target)
  set(paste_repeat_command ${CMAKE_CURRENT_LIST_DIR}/paste_repeat_e2e.sh $<TARGET_FILE:tandrell>
                           $<TARGET_FILE:e2e_paste_target>)
  add_test(NAME e2e_paste_repeat COMMAND ${paste_repeat_command})
  add_test(NAME e2e_paste_repeat_wm_busy COMMAND ${paste_repeat_command})
  set_tests_properties(e2e_paste_repeat PROPERTIES LABELS "e2e;x11" TIMEOUT 300)
  set_tests_properties(e2e_paste_repeat_wm_busy PROPERTIES LABELS "e2e;x11" TIMEOUT 400
    RUN_SERIAL TRUE ENVIRONMENT "TANDRELL_E2E_WM=openbox;TANDRELL_E2E_BUSY=1")
endif()
