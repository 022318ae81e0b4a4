tandrell_add_test(test_rtf
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtf_markdown_test.cpp
  LIBS tandrell_rtf)
