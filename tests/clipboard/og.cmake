# Link previews against web sites on loopback addresses (cpp-httplib).
if(NOT TARGET PkgConfig::TANDRELL_OGTEST_HTTPLIB)
  pkg_check_modules(TANDRELL_OGTEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
tandrell_add_test(test_og
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/og_test_site.cpp
    ${CMAKE_CURRENT_LIST_DIR}/og_url_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/og_html_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/og_fetch_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/og_pool_test.cpp
  LIBS tandrell_og tandrell_images tandrell_platform_headless PkgConfig::TANDRELL_OGTEST_HTTPLIB
    Threads::Threads)
