# The start's first frame on screen (needs the UI built into the program).
if(TARGET tandrell)
  add_test(NAME e2e_first_frame
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/first_frame_e2e.sh $<TARGET_FILE:tandrell>)
  set_tests_properties(e2e_first_frame PROPERTIES LABELS "e2e;x11" TIMEOUT 180)
endif()
