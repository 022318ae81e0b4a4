# The program with its service addresses taken from TANDRELL_TEST_* variables,
# for end-to-end tests against loopback fakes of the outside services.
if(TARGET tandrell_program)
  add_executable(tandrell-loopback ${CMAKE_CURRENT_LIST_DIR}/loopback_main.cpp)
  target_link_libraries(tandrell-loopback PRIVATE tandrell_program)
  set_target_properties(tandrell-loopback PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
