# A bounded fuzz run of the picture decoders written here (TGA, farbfeld).
add_test(NAME fuzz_image_raw
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_fuzz.sh image_raw ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} 10)
set_tests_properties(fuzz_image_raw PROPERTIES LABELS fuzz TIMEOUT 300 SKIP_RETURN_CODE 77)
