# Two real programs signed in to one account of the loopback fakes of the
# cloud and authentication services, each with its own home, display, session
# bus and keyring: copies, pictures and deletions travel between them.
if(TARGET tandrell-loopback)
  add_executable(e2e_sync_keyring_seed ${CMAKE_CURRENT_LIST_DIR}/sync_keyring_seed.cpp)
  target_link_libraries(e2e_sync_keyring_seed PRIVATE tandrell_credentials tandrell_secret_service)
  add_test(NAME e2e_sync_two_devices
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/sync_two_devices_e2e.sh
            $<TARGET_FILE:tandrell-loopback> $<TARGET_FILE:e2e_sync_keyring_seed>)
  set_tests_properties(e2e_sync_two_devices PROPERTIES LABELS "e2e;x11" TIMEOUT 720)
endif()
