# Link previews: the guarded HTTP client, HTML metadata, the fetcher and the
# pool of preview workers.
find_package(CURL REQUIRED)
pkg_check_modules(TANDRELL_OG_GUMBO REQUIRED IMPORTED_TARGET gumbo)
add_library(tandrell_og STATIC
  ${CMAKE_CURRENT_LIST_DIR}/address_guard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/html_meta.cpp
  ${CMAKE_CURRENT_LIST_DIR}/link_preview_pool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/og_fetcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/preview_http.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url_resolve.cpp)
target_link_libraries(tandrell_og
  PUBLIC tandrell_common tandrell_database tandrell_platform
  PRIVATE tandrell_images CURL::libcurl PkgConfig::TANDRELL_OG_GUMBO)
target_link_libraries(tandrell_core INTERFACE tandrell_og)
