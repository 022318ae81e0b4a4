# The real program under Xvfb: a copy made with xclip shows in the strip and
# the keyboard road (shortcut, arrows, Enter) puts a card back on the clipboard.
if(TARGET tandrell)
  add_test(NAME e2e_ui_strip
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/ui_strip_e2e.sh $<TARGET_FILE:tandrell>)
  set_tests_properties(e2e_ui_strip PROPERTIES LABELS "e2e;x11" TIMEOUT 240)
endif()
