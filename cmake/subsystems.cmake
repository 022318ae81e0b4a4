# One line per source folder; each folder's CMakeLists.txt adds its files to
# tandrell_core (or to the platform libraries) with target_sources.
foreach(dir IN ITEMS
    src/common src/database src/clipboard src/commands src/ipc src/shell
    src/sync src/updater src/platform src/main)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endforeach()
