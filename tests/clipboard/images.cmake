pkg_check_modules(TANDRELL_IMGTEST_VIPS REQUIRED IMPORTED_TARGET vips)
find_package(ZLIB REQUIRED)
tandrell_add_test(test_images
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/image_fixtures.cpp
    ${CMAKE_CURRENT_LIST_DIR}/image_codec_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/thumbnails_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_storage_test.cpp
  LIBS tandrell_images tandrell_platform_headless PkgConfig::TANDRELL_IMGTEST_VIPS ZLIB::ZLIB)
# Peak memory of picture bombs: a binary of its own, since it forks its
# measured children before the picture library starts.
tandrell_add_test(test_picture_peak
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/picture_peak_test.cpp
  LIBS tandrell_capture tandrell_og tandrell_platform_headless PkgConfig::TANDRELL_IMGTEST_VIPS)
