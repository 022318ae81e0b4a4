# Rich text (RTF) to markdown: a small strict lexer and parser.
add_library(tandrell_rtf STATIC
  ${CMAKE_CURRENT_LIST_DIR}/rtf_lexer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rtf_parser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rtf_markdown.cpp)
target_link_libraries(tandrell_rtf PUBLIC tandrell_common)
target_link_libraries(tandrell_core INTERFACE tandrell_rtf)
