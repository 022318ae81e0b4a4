# The outbox and the credential commands through the dispatcher.
tandrell_add_test(test_sync
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/outbox_test.cpp ${CMAKE_CURRENT_LIST_DIR}/credentials_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sync_state_test.cpp
  LIBS tandrell_outbox tandrell_sync_state tandrell_credentials)
# The retry schedule the web UI's tests read too.
target_compile_definitions(test_sync PRIVATE
  TANDRELL_OUTBOX_SCHEDULE="${CMAKE_CURRENT_LIST_DIR}/outbox_backoff_schedule.json")

# The credential store against gnome-keyring on a private session bus, and
# without any Secret Service.
if(NOT TARGET PkgConfig::TANDRELL_TESTSECRET)
  pkg_check_modules(TANDRELL_TESTSECRET REQUIRED IMPORTED_TARGET libsecret-1)
endif()
add_library(tandrell_test_secret_service STATIC ${CMAKE_SOURCE_DIR}/tests/support/secret_service.cpp)
target_include_directories(tandrell_test_secret_service PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(tandrell_test_secret_service PUBLIC tandrell_secret_service tandrell_test_support
  PRIVATE PkgConfig::TANDRELL_TESTSECRET)
tandrell_add_test(test_keyring
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/keyring_test.cpp
  LIBS tandrell_credentials tandrell_test_secret_service)
tandrell_add_test(test_no_secret_service
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/no_secret_service_test.cpp
  LIBS tandrell_credentials tandrell_test_secret_service)
tandrell_add_test(test_locked_keyring
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/locked_keyring_test.cpp
  LIBS tandrell_credentials tandrell_outbox tandrell_test_secret_service)
