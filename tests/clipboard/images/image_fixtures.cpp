/*
 * Builds the picture test fixtures in memory. gradient makes a picture in any layout; png_of and
 * jpeg_of wrap the codec's encoders and throw on failure; saved_as re-opens the PNG in the picture
 * library and runs one of its savers. The PPM, PAM, farbfeld and TGA makers write headers by hand
 * and expect 8-bit RGB or RGBA samples. The PNG editors patch the header chunk's fields or insert
 * a chunk, recomputing CRCs with zlib.
 */
#include "image_fixtures.h"

#include <vips/vips.h>
#include <zlib.h>

#include <cstring>
#include <stdexcept>

namespace tandrell::testing {
namespace {

// Writes v in big-endian byte order, as PNG and farbfeld headers need.
void put_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

std::vector<uint8_t> bytes_of(const std::string& s) {
  return {s.begin(), s.end()};
}

}  // namespace

images::Picture gradient(uint32_t w, uint32_t h, images::PixelLayout layout) {
  images::Picture p{w, h, layout, {}};
  const int ch = images::layout_channels(layout);
  const int sb = images::layout_sample_bytes(layout);
  p.samples.resize(p.expected_size());
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // Channels are red x*7 and green y*11, each taken mod 256, then blue 100 and alpha 0 at even
      // x or 255 at odd x; pixel (3, 2) is (21, 22, 100, 255).
      double v[4] = {double((x * 7) % 256), double((y * 11) % 256), 100, x % 2 == 0 ? 0.0 : 255.0};
      // Grey layouts take channels 0 and 1, so grey is x*7 and its alpha is the alternating value.
      if (ch <= 2) v[1] = v[3];  // grey + alpha
      for (int c = 0; c < ch; ++c) {
        uint8_t* dst = &p.samples[((size_t(y) * w + x) * ch + c) * sb];
        if (sb == 1) {
          *dst = uint8_t(v[c]);
        } else if (sb == 2) {
          // Multiplying by 257 maps 0..255 onto 0..65535 exactly (255 * 257 = 65535), stored in
          // native byte order.
          uint16_t s = uint16_t(v[c] * 257);
          std::memcpy(dst, &s, 2);
        } else {
          // Float samples are scaled into 0..1.
          float f = float(v[c] / 255.0);
          std::memcpy(dst, &f, 4);
        }
      }
    }
  }
  return p;
}

std::vector<uint8_t> png_of(const images::Picture& p) {
  auto r = images::encode_png(p);
  if (!r) throw std::runtime_error(r.error());
  return *r;
}

std::vector<uint8_t> jpeg_of(const images::Picture& p) {
  auto r = images::encode_jpeg(p, 90);
  if (!r) throw std::runtime_error(r.error());
  return *r;
}

std::vector<uint8_t> saved_as(const images::Picture& p, const std::string& format) {
  // Decoding a PNG makes sure the library is started.
  auto png = png_of(p);
  // Any other save reads a picture object, so the PNG bytes are loaded back with the format
  // sniffed.
  VipsImage* img = vips_image_new_from_buffer(png.data(), png.size(), "", nullptr);
  if (img == nullptr) throw std::runtime_error("cannot reopen fixture");
  void* buf = nullptr;
  size_t len = 0;
  int rc = -1;
  if (format == "gif") {
    rc = vips_gifsave_buffer(img, &buf, &len, nullptr);
  } else if (format == "tif") {
    rc = vips_tiffsave_buffer(img, &buf, &len, nullptr);
  } else if (format == "webp") {
    rc = vips_webpsave_buffer(img, &buf, &len, "lossless", TRUE, nullptr);
  } else if (format == "hdr") {
    rc = vips_radsave_buffer(img, &buf, &len, nullptr);
  } else {
    // Formats without a dedicated saver go through ImageMagick under the given format name.
    rc = vips_magicksave_buffer(img, &buf, &len, "format", format.c_str(), nullptr);
  }
  g_object_unref(img);
  // A failed save returns empty bytes and clears the library error so later calls start clean.
  if (rc != 0) {
    vips_error_clear();
    return {};
  }
  std::vector<uint8_t> out(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len);
  // The saver's buffer is freed only after its bytes are copied out.
  g_free(buf);
  return out;
}

std::vector<uint8_t> ppm_of(const images::Picture& p) {
  auto out =
      bytes_of("P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n");
  out.insert(out.end(), p.samples.begin(), p.samples.end());
  return out;
}

std::vector<uint8_t> pam_of(const images::Picture& p) {
  auto out =
      bytes_of("P7\nWIDTH " + std::to_string(p.width) + "\nHEIGHT " + std::to_string(p.height) +
               "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n");
  out.insert(out.end(), p.samples.begin(), p.samples.end());
  return out;
}

std::vector<uint8_t> farbfeld_of(const images::Picture& p) {
  std::vector<uint8_t> out = bytes_of("farbfeld");
  // The 8-byte magic, then width and height as big-endian 32-bit values, fill the 16-byte header.
  out.resize(16);
  put_be32(&out[8], p.width);
  put_be32(&out[12], p.height);
  for (uint8_t s : p.samples) {
    // Writing each byte twice makes the 16-bit value s * 257 in either byte order, so farbfeld's
    // 16 bits hold the full 8-bit range.
    out.push_back(s);
    out.push_back(s);
  }
  return out;
}

std::vector<uint8_t> tga_of(const images::Picture& p, bool rle) {
  std::vector<uint8_t> out(18, 0);
  // The type byte selects run-length or plain true-colour according to rle.
  out[2] = rle ? 10 : 2;
  // Width and height are little-endian 16-bit fields, so sides above 65535 cannot be represented.
  out[12] = uint8_t(p.width), out[13] = uint8_t(p.width >> 8);
  out[14] = uint8_t(p.height), out[15] = uint8_t(p.height >> 8);
  out[16] = 32;
  out[17] = 0x28;  // top-down, 8 alpha bits
  for (size_t i = 0; i < p.samples.size(); i += 4) {
    if (rle) out.push_back(0);  // raw packet of one pixel
    // TGA stores each pixel as blue, green, red, alpha, so the RGBA bytes are reordered.
    out.push_back(p.samples[i + 2]);
    out.push_back(p.samples[i + 1]);
    out.push_back(p.samples[i]);
    out.push_back(p.samples[i + 3]);
  }
  return out;
}

std::vector<uint8_t> png_claiming(uint32_t width, uint32_t height) {
  auto png = png_of(gradient(1, 1, images::PixelLayout::Rgb8));
  // IHDR data starts at byte 16; its CRC covers the type and the data.
  put_be32(&png[16], width);
  put_be32(&png[20], height);
  // 17 bytes from offset 12 are the 4-byte type and 13-byte data, so the header stays valid while
  // the pixel data still decodes as 1 x 1.
  const uint32_t crc = uint32_t(crc32(0, &png[12], 17));
  put_be32(&png[29], crc);
  return png;
}

std::vector<uint8_t> png_with_chunk(std::vector<uint8_t> png, const std::string& type,
                                    const std::string& data) {
  std::vector<uint8_t> chunk(12 + data.size());
  put_be32(&chunk[0], uint32_t(data.size()));
  std::memcpy(&chunk[4], type.data(), 4);
  std::memcpy(&chunk[8], data.data(), data.size());
  // The CRC covers the type and data but not the length.
  put_be32(&chunk[8 + data.size()], uint32_t(crc32(0, &chunk[4], uInt(4 + data.size()))));
  // The header chunk ends at byte 33: signature 8, length and type 8, data 13, CRC 4.
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());
  return png;
}

}  // namespace tandrell::testing
