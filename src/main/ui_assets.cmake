# The web UI's build output (ui/dist) compressed into a generated table. The
# glob is re-checked at every build, so new hashed file names reconfigure.
pkg_check_modules(TANDRELL_UI_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
add_executable(tandrell_embed_ui ${CMAKE_CURRENT_LIST_DIR}/tools/embed_ui.cpp)
target_link_libraries(tandrell_embed_ui PRIVATE PkgConfig::TANDRELL_UI_BROTLIENC)

set(TANDRELL_UI_DIST ${CMAKE_SOURCE_DIR}/ui/dist)
file(GLOB_RECURSE tandrell_ui_dist_files CONFIGURE_DEPENDS ${TANDRELL_UI_DIST}/*)
list(FILTER tandrell_ui_dist_files EXCLUDE REGEX "/\\.[^/]*$")
set(tandrell_ui_assets_cpp ${CMAKE_CURRENT_BINARY_DIR}/generated/ui_assets.cpp)
add_custom_command(
  OUTPUT ${tandrell_ui_assets_cpp}
  COMMAND tandrell_embed_ui ${TANDRELL_UI_DIST} ${tandrell_ui_assets_cpp}
  DEPENDS tandrell_embed_ui ${tandrell_ui_dist_files}
  COMMENT "Compressing the web UI into the program"
  VERBATIM)
add_library(tandrell_ui_assets STATIC ${tandrell_ui_assets_cpp})
target_link_libraries(tandrell_ui_assets PUBLIC tandrell_embedded_files)
