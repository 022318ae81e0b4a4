# The synced record, file and link-thumbnail commands on a real database,
# images folder and loopback web site.
if(NOT TARGET PkgConfig::TANDRELL_SYNCTEST_HTTPLIB)
  pkg_check_modules(TANDRELL_SYNCTEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
tandrell_add_test(test_sync_commands
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_records_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/sync_files_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/link_thumbnail_test.cpp
          ${CMAKE_SOURCE_DIR}/tests/clipboard/og/og_test_site.cpp
  LIBS tandrell_sync_commands tandrell_og tandrell_images tandrell_platform_headless
    PkgConfig::TANDRELL_SYNCTEST_HTTPLIB Threads::Threads)
