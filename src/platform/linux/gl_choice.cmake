# The program's own EGL vendor (no_gl_egl.cpp), a module libglvnd loads from
# beside the executable through tandrell-egl.json; gl_choice.cpp selects it.
target_sources(tandrell_platform_linux PRIVATE ${CMAKE_CURRENT_LIST_DIR}/gl_choice.cpp)

add_library(tandrell_no_gl_egl MODULE ${CMAKE_CURRENT_LIST_DIR}/no_gl_egl.cpp)
set_target_properties(tandrell_no_gl_egl PROPERTIES
  OUTPUT_NAME tandrell-egl
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
# The library path is relative: libglvnd resolves it against the
# description's own folder, so the pair works wherever it is copied together.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/tandrell-egl.json CONTENT [[
{
  "file_format_version" : "1.0.0",
  "ICD" : { "library_path" : "./libtandrell-egl.so" }
}
]])
add_dependencies(tandrell_platform_linux tandrell_no_gl_egl)
