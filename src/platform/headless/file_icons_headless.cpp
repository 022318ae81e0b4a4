/*
 * Builds the same 32 by 32 picture for any path that exists and nothing for one that does not, so
 * tests see an icon without any icon theme.
 */
#include <system_error>

#include "platform/file_icons.h"

namespace tandrell::platform {
namespace {

// A 32 x 32 opaque blue square with a white border: recognisable in tests.
class FixedFileIcons final : public FileIcons {
 public:
  std::optional<IconPixels> icon_for(const std::filesystem::path& path) const override {
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    // A status error or a missing path gives nothing; status() follows symbolic links, so a
    // dangling link counts as missing.
    if (ec || !std::filesystem::exists(st)) return std::nullopt;
    IconPixels icon{32, 32, std::vector<uint8_t>(32 * 32 * 4)};
    for (uint32_t y = 0; y < 32; ++y) {
      for (uint32_t x = 0; x < 32; ++x) {
        // Rows from the top, four bytes per pixel: pixel (x, y) starts at byte (y * 32 + x) * 4,
        // so (1, 2) starts at 260.
        uint8_t* p = &icon.rgba[(y * 32 + x) * 4];
        const bool border = x == 0 || y == 0 || x == 31 || y == 31;
        // Border pixels are white (255, 255, 255), inner ones blue (30, 90, 255); alpha is opaque
        // for every pixel.
        p[0] = border ? 255 : 30;
        p[1] = border ? 255 : 90;
        p[2] = 255;
        p[3] = 255;
      }
    }
    return icon;
  }
};

}  // namespace

std::shared_ptr<const FileIcons> make_fixed_file_icons() {
  return std::make_shared<FixedFileIcons>();
}

}  // namespace tandrell::platform
