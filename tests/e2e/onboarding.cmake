# The real program under Xvfb: a first start walks through the tutorial with
# a real copy and the real shortcut; the next start shows the strip.
if(TARGET tandrell)
  add_test(NAME e2e_onboarding
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/onboarding_e2e.sh $<TARGET_FILE:tandrell>)
  set_tests_properties(e2e_onboarding PROPERTIES LABELS "e2e;x11" TIMEOUT 300)
endif()
