# The real program under Xvfb loads its modules (pictures, highlighting) on
# first use from its own folder, and keeps every copy when they are missing.
if(TARGET tandrell)
  add_test(NAME e2e_modules COMMAND ${CMAKE_CURRENT_LIST_DIR}/modules_e2e.sh $<TARGET_FILE:tandrell>)
  set_tests_properties(e2e_modules PROPERTIES LABELS "e2e;x11" TIMEOUT 240)
endif()
