/*
 * Converts the record enums to the lower-case words stored in the database and back, gives display
 * names, and builds newly captured text and image items. Each word table is searched in both
 * directions, so a value and its word always round-trip. A text item becomes a link item when
 * is_link_text accepts its text.
 */
#include "database/records.h"

#include <array>
#include <utility>

#include "common/text.h"
#include "common/uuid.h"

namespace tandrell {
namespace {

// The array size must equal the entry count. A kind missing from this table would be written as
// "text" and could not be read back as itself.
constexpr std::array<std::pair<ContentType, const char*>, 6> kContentWords{{
    {ContentType::Text, "text"},
    {ContentType::Image, "image"},
    {ContentType::Files, "files"},
    {ContentType::Link, "link"},
    {ContentType::Audio, "audio"},
    {ContentType::Documents, "documents"},
}};

constexpr std::array<std::pair<DirtyOpKind, const char*>, 4> kDirtyWords{{
    {DirtyOpKind::PinboardUpsert, "pinboard_upsert"},
    {DirtyOpKind::PinboardDelete, "pinboard_delete"},
    {DirtyOpKind::ItemPinboard, "item_pinboard"},
    {DirtyOpKind::ItemDelete, "item_delete"},
}};

}  // namespace

std::string_view content_type_word(ContentType type) {
  for (const auto& [t, w] : kContentWords) {
    if (t == type) return w;
  }
  // Reached only for a value outside the table, which is then written as "text".
  return "text";
}

std::optional<ContentType> content_type_from_word(std::string_view word) {
  for (const auto& [t, w] : kContentWords) {
    if (word == w) return t;
  }
  // Matching is exact and case-sensitive: "Text" or an unknown word gives nullopt, and the caller
  // decides what that means.
  return std::nullopt;
}

std::string_view content_type_display_name(ContentType type) {
  switch (type) {
    case ContentType::Text: return "Text";
    case ContentType::Image: return "Image";
    case ContentType::Files: return "Files";
    case ContentType::Link: return "Link";
    case ContentType::Audio: return "Audio";
    case ContentType::Documents: return "Documents";
  }
  // Reached only for an enum value outside the named cases.
  return "Text";
}

std::string_view dirty_op_kind_word(DirtyOpKind kind) {
  for (const auto& [k, w] : kDirtyWords) {
    if (k == kind) return w;
  }
  return "pinboard_upsert";
}

std::optional<DirtyOpKind> dirty_op_kind_from_word(std::string_view word) {
  for (const auto& [k, w] : kDirtyWords) {
    if (word == w) return k;
  }
  // An unknown or differently cased word yields nullopt.
  return std::nullopt;
}

bool is_link_text(std::string_view text) {
  std::string_view trimmed = trim_unicode(text);
  // The prefixes are ASCII, so comparing the ASCII-lowered start is the same
  // as comparing a Unicode-lowered copy.
  bool prefix = false;
  for (std::string_view p : {"http://", "https://", "ftp://", "file://", "www."}) {
    if (starts_with_ascii_ci(trimmed, p)) {
      prefix = true;
      break;
    }
  }
  return prefix && trimmed.find('\n') == std::string_view::npos &&
         trimmed.find('.') != std::string_view::npos;
}

ClipboardItem new_text_item(std::string text, std::optional<std::string> source_app,
                            std::optional<std::string> source_app_icon) {
  ClipboardItem item;
  item.id = new_uuid_v4();
  // The link test runs before the text is moved away. The stored text keeps its original white
  // space, because only the test trims it.
  bool link = is_link_text(text);
  item.content_type = link ? ContentType::Link : ContentType::Text;
  item.content_text = std::move(text);
  item.source_app = std::move(source_app);
  item.source_app_icon = std::move(source_app_icon);
  item.created_at = now_utc();
  item.title = link ? "Link" : "Text";
  return item;
}

ClipboardItem new_image_item(std::optional<std::string> thumbnail_base64, std::string image_path,
                             std::optional<std::string> source_app,
                             std::optional<std::string> source_app_icon,
                             std::optional<std::uint64_t> file_size) {
  // Image items carry no content_text. file_size is stored as given and may be absent.
  ClipboardItem item;
  item.id = new_uuid_v4();
  item.content_type = ContentType::Image;
  item.thumbnail_base64 = std::move(thumbnail_base64);
  item.image_path = std::move(image_path);
  item.source_app = std::move(source_app);
  item.source_app_icon = std::move(source_app_icon);
  item.created_at = now_utc();
  item.title = "Image";
  item.file_size = file_size;
  return item;
}

}  // namespace tandrell
