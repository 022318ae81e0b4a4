# A history moved aside keeps its pictures and file copies (the real program
# under Xvfb).
if(TARGET tandrell)
  add_test(NAME e2e_history_files
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/history_files_e2e.sh $<TARGET_FILE:tandrell>)
  set_tests_properties(e2e_history_files PROPERTIES LABELS "e2e;x11" TIMEOUT 240)
endif()
