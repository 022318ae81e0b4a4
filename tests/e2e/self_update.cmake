# The real program under Xvfb updates itself from a loopback update server to
# the same program built with the next version, and refuses a package whose
# signature fails.
if(TARGET tandrell-loopback AND TARGET tandrell-loopback-next)
  add_test(NAME e2e_self_update
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/self_update_e2e.sh $<TARGET_FILE:tandrell-loopback>
            $<TARGET_FILE:tandrell-loopback-next> ${PROJECT_VERSION} ${TANDRELL_TEST_NEXT_VERSION})
  set_tests_properties(e2e_self_update PROPERTIES LABELS "e2e;x11" TIMEOUT 400 SKIP_RETURN_CODE 77)
endif()
