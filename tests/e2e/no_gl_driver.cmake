# No GL driver in the program or its web process once the page is ready.
if(TARGET tandrell)
  add_test(NAME e2e_no_gl_driver
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/no_gl_driver_e2e.sh $<TARGET_FILE:tandrell>)
  set_tests_properties(e2e_no_gl_driver PROPERTIES LABELS "e2e;x11" TIMEOUT 180)
endif()
