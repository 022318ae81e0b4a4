# The program with its service addresses taken from TANDRELL_TEST_* variables,
# for end-to-end tests against loopback fakes of the outside services.
if(TARGET tandrell_program)
  add_executable(tandrell-loopback ${CMAKE_CURRENT_LIST_DIR}/loopback_main.cpp)
  target_link_libraries(tandrell-loopback PRIVATE tandrell_program)
  set_target_properties(tandrell-loopback PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

  # The same program reporting the next patch version: the update the
  # self-update test serves.
  math(EXPR tandrell_next_patch "${PROJECT_VERSION_PATCH} + 1")
  set(TANDRELL_TEST_NEXT_VERSION
      "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${tandrell_next_patch}")
  add_executable(tandrell-loopback-next ${CMAKE_CURRENT_LIST_DIR}/loopback_main.cpp)
  target_link_libraries(tandrell-loopback-next PRIVATE tandrell_program)
  target_compile_definitions(tandrell-loopback-next
    PRIVATE TANDRELL_TEST_APP_VERSION="${TANDRELL_TEST_NEXT_VERSION}")
  set_target_properties(tandrell-loopback-next PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
