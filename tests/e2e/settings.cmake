# The settings view in the real program under Xvfb with a tray host: the
# tray's "Settings..." opens it, a shortcut recorded there replaces the global
# one, and "Launch at Login" writes the autostart entry (needs the UI built
# into the program: scripts/build).
if(TARGET tandrell)
  add_test(NAME e2e_settings
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/settings_e2e.sh $<TARGET_FILE:tandrell>)
  set_tests_properties(e2e_settings PROPERTIES LABELS "e2e;x11" TIMEOUT 240)
endif()
