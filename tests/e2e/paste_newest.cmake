# The real program under Xvfb with a full strip: after 120 copies, the
# shortcut then Enter pastes the newest copy into another window.
if(TARGET tandrell)
  pkg_check_modules(TANDRELL_E2E_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  add_executable(e2e_paste_target ${CMAKE_CURRENT_LIST_DIR}/paste_target.cpp)
  target_link_libraries(e2e_paste_target PRIVATE PkgConfig::TANDRELL_E2E_GTK)
  add_test(NAME e2e_paste_newest
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/paste_newest_e2e.sh $<TARGET_FILE:tandrell>
            $<TARGET_FILE:e2e_paste_target>)
  set_tests_properties(e2e_paste_newest PROPERTIES LABELS "e2e;x11" TIMEOUT 400)
endif()
