# A module of the program: a shared library loaded with dlopen on first use
# from the executable's folder (common/module_loader.h). Only its entry point
# is exported; the static libraries inside it stay private to it.
function(tandrell_program_module target name)
  set_target_properties(${target} PROPERTIES
    PREFIX "lib" OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)
  set_property(GLOBAL APPEND PROPERTY TANDRELL_PROGRAM_MODULES ${target})
endfunction()

# One line per source folder; each folder's CMakeLists.txt adds its files to
# tandrell_core (or to the platform libraries) with target_sources.
foreach(dir IN ITEMS
    src/common src/database src/clipboard src/commands src/ipc src/shell
    src/sync src/updater src/platform src/main)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endforeach()
