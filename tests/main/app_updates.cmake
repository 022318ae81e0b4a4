if(NOT TARGET PkgConfig::TANDRELL_APPUPDATESTEST_HTTPLIB)
  pkg_check_modules(TANDRELL_APPUPDATESTEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  pkg_check_modules(TANDRELL_APPUPDATESTEST_SODIUM REQUIRED IMPORTED_TARGET libsodium)
endif()
tandrell_add_test(test_app_updates
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_updates_test.cpp
  LIBS tandrell_startup tandrell_platform_headless tandrell_platform_linux
    PkgConfig::TANDRELL_APPUPDATESTEST_HTTPLIB
    PkgConfig::TANDRELL_APPUPDATESTEST_SODIUM
  TIMEOUT 120)
