# Lookup and decompression of the files compiled into the program.
pkg_check_modules(TANDRELL_EMBED_BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
add_library(tandrell_embedded_files STATIC ${CMAKE_CURRENT_LIST_DIR}/embedded_files.cpp)
target_link_libraries(tandrell_embedded_files PUBLIC tandrell_common PRIVATE PkgConfig::TANDRELL_EMBED_BROTLIDEC)
