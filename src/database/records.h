// The records the whole program passes around, their text forms in the
// database, and the constructors of newly captured items.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/time.h"

namespace tandrell {

enum class ContentType { Text, Image, Files, Link, Audio, Documents };

// "text", "image", "files", "link", "audio", "documents" (case-sensitive).
std::string_view content_type_word(ContentType type);
std::optional<ContentType> content_type_from_word(std::string_view word);
// "Text", "Image", ... as log lines show an item's kind.
std::string_view content_type_display_name(ContentType type);

struct ClipboardItem {
  std::string id;
  std::optional<std::string> device_id;
  ContentType content_type = ContentType::Text;
  std::optional<std::string> content_text;
  std::optional<std::string> thumbnail_base64;
  std::optional<std::string> image_path;
  std::optional<std::string> source_app;
  std::optional<std::string> source_app_icon;
  Timestamp created_at{};
  std::optional<std::string> pinboard_id;
  bool is_favorite = false;
  std::optional<std::string> title;
  std::optional<std::uint64_t> file_size;
  std::optional<std::string> rtf_data;
  std::optional<std::string> markdown_cache;
  std::optional<std::string> content_subtype;
  std::optional<std::string> highlighted_html;
  std::optional<std::string> favicon_base64;
  // When the user last changed the title, the favourite or the pinboard, in
  // milliseconds on the clock of the device that did, and never less than
  // the change it replaced: sync settles each field by the newer change, so
  // an edit to one field on one device and to another elsewhere both stay.
  // Absent for a field never changed since the item was copied.
  std::optional<std::int64_t> title_changed_at;
  std::optional<std::int64_t> favorite_changed_at;
  std::optional<std::int64_t> pinboard_changed_at;

  bool operator==(const ClipboardItem&) const = default;
};

struct Pinboard {
  std::string id;
  std::string name;
  std::optional<std::string> icon;
  std::int32_t position = 0;
  Timestamp created_at{};
  // When the user last changed the name, the icon (with its colour) and the
  // position here, in Unix milliseconds; none for a field never changed.
  std::optional<std::int64_t> name_changed_at;
  std::optional<std::int64_t> icon_changed_at;
  std::optional<std::int64_t> position_changed_at;

  bool operator==(const Pinboard&) const = default;
};

enum class DirtyOpKind { PinboardUpsert, PinboardDelete, ItemPinboard, ItemDelete };

std::string_view dirty_op_kind_word(DirtyOpKind kind);
std::optional<DirtyOpKind> dirty_op_kind_from_word(std::string_view word);

struct DirtyOp {
  std::string id;
  DirtyOpKind kind = DirtyOpKind::PinboardUpsert;
  std::string payload;
  std::int64_t attempts = 0;
  std::int64_t next_attempt_at = 0;
  std::int64_t created_at = 0;

  bool operator==(const DirtyOp&) const = default;
};

struct AppSettings {
  std::string shortcut = "CmdOrCtrl+B";
  bool start_hidden = false;
  std::string theme = "dark";
  bool show_menu_bar_icon = true;
  bool tutorial_completed = false;
  std::string card_size = "medium";
  std::string tab_size = "medium";
  std::string clip_font_size = "medium";

  bool operator==(const AppSettings&) const = default;
};

// A text is a link when, trimmed of Unicode white space, it starts with
// http://, https://, ftp://, file:// or www. (any letter case), holds no line
// feed and holds at least one dot.
bool is_link_text(std::string_view text);

ClipboardItem new_text_item(std::string text, std::optional<std::string> source_app,
                            std::optional<std::string> source_app_icon);

ClipboardItem new_image_item(std::optional<std::string> thumbnail_base64, std::string image_path,
                             std::optional<std::string> source_app,
                             std::optional<std::string> source_app_icon,
                             std::optional<std::uint64_t> file_size);

}  // namespace tandrell
