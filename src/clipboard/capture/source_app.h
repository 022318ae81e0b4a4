// Which application put the current contents on the clipboard: a display
// name and a 32 x 32 icon for the history card's footer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_icons.h"

namespace tandrell {

struct SourceApp {
  std::optional<std::string> name;
  // Base64 of a 32 x 32 RGBA PNG, without a data-URL prefix.
  std::optional<std::string> icon;
};

// Asks the platform clipboard for the program of `owner` (as a change named
// it) or, when 0, of the present owner; never fails, every step that fails
// leaves its field absent.
SourceApp detect_source_app(std::uint64_t owner = 0);

// The display name of a program file: the friendly name of its stem (the
// file name without its last extension) when the table knows it, else the
// stem with its first character in upper case. Names always come from the
// program file, so the same program is named alike on every desktop.
std::optional<std::string> friendly_app_name(const std::filesystem::path& program);

// The first character in upper case (full mapping: "ß" gives "SS"), the rest
// unchanged.
std::string capitalize_first(std::string_view text);
// Every character in upper case (full mapping); invalid bytes are kept.
std::string upper_case(std::string_view text);

// Base64 of the icon as a 32 x 32 PNG, scaled when it has another size.
std::optional<std::string> icon_png_base64(const platform::IconPixels& icon);

}  // namespace tandrell
