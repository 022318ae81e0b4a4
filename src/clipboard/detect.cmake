# Content detection and highlighted HTML. The KDE syntax-highlighting library
# (and with it Qt) stays inside syntax_set.cpp; the public headers are std-only.
find_package(KF5SyntaxHighlighting REQUIRED)
if(NOT TARGET PkgConfig::TANDRELL_DETECT_RE2)
  pkg_check_modules(TANDRELL_DETECT_RE2 REQUIRED IMPORTED_TARGET re2)
endif()

add_library(tandrell_detect STATIC
  ${CMAKE_CURRENT_LIST_DIR}/content_detector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/content_patterns.cpp
  ${CMAKE_CURRENT_LIST_DIR}/highlighter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/language_guess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/syntax_set.cpp)
target_compile_definitions(tandrell_detect PRIVATE QT_NO_KEYWORDS)
target_link_libraries(tandrell_detect
  PUBLIC tandrell_common tandrell_database
  PRIVATE KF5::SyntaxHighlighting PkgConfig::TANDRELL_DETECT_RE2)
target_link_libraries(tandrell_core INTERFACE tandrell_detect)
