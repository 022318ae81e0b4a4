tandrell_add_test(test_shell
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/crash_counter_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/log_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/config_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/permissions_test.cpp
  LIBS tandrell_shell)
