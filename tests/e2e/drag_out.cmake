# Cards of the real program dragged with xdotool into a drop target of the
# test's own under Xvfb: a picture arrives as a file, a text as text.
if(TARGET tandrell)
  pkg_check_modules(TANDRELL_DROPTEST_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  add_executable(e2e_drop_target ${CMAKE_CURRENT_LIST_DIR}/drop_target.cpp)
  target_link_libraries(e2e_drop_target PRIVATE PkgConfig::TANDRELL_DROPTEST_GTK)
  add_test(NAME e2e_drag_out
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/drag_out_e2e.sh $<TARGET_FILE:tandrell> $<TARGET_FILE:e2e_drop_target>)
  set_tests_properties(e2e_drag_out PROPERTIES LABELS "e2e;x11" TIMEOUT 240)
endif()
