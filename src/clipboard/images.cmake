# Pictures: the restricted decoder, exact resizing, PNG/JPEG encoding, the
# images folder and thumbnails.
pkg_check_modules(TANDRELL_IMG_VIPS REQUIRED IMPORTED_TARGET vips)
add_library(tandrell_images STATIC
  ${CMAKE_CURRENT_LIST_DIR}/file_storage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_loaders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_raw_formats.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_resample.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thumbnails.cpp)
target_link_libraries(tandrell_images
  PUBLIC tandrell_common tandrell_platform tandrell_database
  PRIVATE PkgConfig::TANDRELL_IMG_VIPS)
target_link_libraries(tandrell_core INTERFACE tandrell_images)
