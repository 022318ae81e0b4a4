# Sign-in by e-mail code in the real program against the loopback fakes of
# the authentication and cloud services, and no token left in web storage.
if(TARGET tandrell-loopback)
  add_test(NAME e2e_signin
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/signin_e2e.sh $<TARGET_FILE:tandrell-loopback>)
  set_tests_properties(e2e_signin PROPERTIES LABELS "e2e;x11" TIMEOUT 300)
endif()
