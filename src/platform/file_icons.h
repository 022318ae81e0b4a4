// The desktop's icon for a file or folder, as RGBA pixels. Linux: the file's
// content type (GIO) looked up in the GTK icon theme at 32 pixels; headless: a
// fixed picture, so tests do not depend on the installed themes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace tandrell::platform {

struct IconPixels {
  uint32_t width = 0;
  uint32_t height = 0;
  // width * height * 4 bytes: red, green, blue, alpha (not premultiplied),
  // rows from the top.
  std::vector<uint8_t> rgba;
};

class FileIcons {
 public:
  virtual ~FileIcons() = default;
  // Nothing when the path cannot be examined or no icon is found. May be
  // called from any thread.
  virtual std::optional<IconPixels> icon_for(const std::filesystem::path& path) const = 0;
};

// The process-wide provider. Until set_file_icons() is called there is none,
// and every lookup gives nothing.
const FileIcons& file_icons();
void set_file_icons(std::shared_ptr<const FileIcons> icons);

// A 32 x 32 picture for every path that exists (headless double).
std::shared_ptr<const FileIcons> make_fixed_file_icons();
// The GTK icon theme's icon (Linux platform library).
std::shared_ptr<const FileIcons> make_gtk_file_icons();

}  // namespace tandrell::platform
