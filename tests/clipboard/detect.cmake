tandrell_add_test(test_detect
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/content_detector_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/content_detector_fuzz_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/highlighter_test.cpp
  LIBS tandrell_detect)
