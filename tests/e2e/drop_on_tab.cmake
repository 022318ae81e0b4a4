# A text card of the real program dragged with xdotool onto a pinboard tab,
# resting over it before the drop, lands on that pinboard.
if(TARGET tandrell)
  add_test(NAME e2e_drop_on_tab COMMAND ${CMAKE_CURRENT_LIST_DIR}/drop_on_tab_e2e.sh $<TARGET_FILE:tandrell>)
  set_tests_properties(e2e_drop_on_tab PROPERTIES LABELS "e2e;x11" TIMEOUT 240)
endif()
