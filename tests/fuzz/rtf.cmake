# A bounded fuzz run of the RTF parser. run_fuzz.sh builds the target with
# clang itself, whatever compiler this build uses.
add_test(NAME fuzz_rtf
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_fuzz.sh rtf ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} 20)
set_tests_properties(fuzz_rtf PROPERTIES LABELS fuzz TIMEOUT 300 SKIP_RETURN_CODE 77)
