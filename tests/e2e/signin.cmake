# Sign-in in the real program against the loopback fakes of the
# authentication and cloud services: by e-mail code, with no token left in
# web storage; and through the browser and a callback link handed over by a
# second start.
if(TARGET tandrell-loopback)
  add_test(NAME e2e_signin
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/signin_e2e.sh $<TARGET_FILE:tandrell-loopback>)
  add_test(NAME e2e_signin_oauth
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/signin_oauth_e2e.sh $<TARGET_FILE:tandrell-loopback>)
  set_tests_properties(e2e_signin e2e_signin_oauth PROPERTIES LABELS "e2e;x11" TIMEOUT 300)
endif()
