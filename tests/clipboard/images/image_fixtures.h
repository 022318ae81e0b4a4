// Pictures in many file formats, made in memory for the picture tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clipboard/images/image_codec.h"

namespace tandrell::testing {

// A w x h picture whose pixel (x, y) is (x*7, y*11, 100, alpha) with
// alpha = 255 except where x is even (there 0, when `with_alpha`).
images::Picture gradient(uint32_t w, uint32_t h, images::PixelLayout layout);

std::vector<uint8_t> png_of(const images::Picture& p);
std::vector<uint8_t> jpeg_of(const images::Picture& p);
// Other formats through the picture library's savers ("gif", "tif", "webp",
// "hdr"), or ImageMagick's ("bmp", "ico", "dds", "exr"); empty when the saver is missing.
std::vector<uint8_t> saved_as(const images::Picture& p, const std::string& format);
// Hand-made files.
std::vector<uint8_t> ppm_of(const images::Picture& rgb8);
std::vector<uint8_t> pam_of(const images::Picture& rgba8);
std::vector<uint8_t> farbfeld_of(const images::Picture& rgba8);
std::vector<uint8_t> tga_of(const images::Picture& rgba8, bool rle);
// A PNG whose header claims width x height pixels (the data is a 1x1 picture's).
std::vector<uint8_t> png_claiming(uint32_t width, uint32_t height);
// The PNG with one more chunk right after its header (with a correct CRC).
std::vector<uint8_t> png_with_chunk(std::vector<uint8_t> png, const std::string& type,
                                    const std::string& data);

}  // namespace tandrell::testing
