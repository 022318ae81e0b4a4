// Row readers: strict fields fail the row, lenient ones (columns that later
// versions of the table added) read as absent, and an unparsable `created_at`
// reads as the time of reading.
#include "database/database.h"

namespace tandrell {
namespace {

// On failure, it returns the error from the enclosing function; do-while(0) lets a use end in a
// semicolon like one statement.
#define TRY_ASSIGN(target, expr)               \
  do {                                         \
    auto r_ = (expr);                          \
    if (!r_) return std::move(r_).take_error(); \
    target = std::move(*r_);                   \
  } while (0)

// Any read error, such as a column that an older table lacks, becomes absent, the same as NULL.
template <class T>
std::optional<T> lenient(Result<std::optional<T>> r) {
  return r ? std::move(*r) : std::nullopt;
}

// A missing or non-text column still fails the row. Only text that does not parse falls back to
// now_utc, so each read of such a row gives a later time.
Result<Timestamp> read_created_at(const sql::Row& row) {
  auto text = row.text("created_at");
  if (!text) return std::move(text).take_error();
  auto t = parse_rfc3339(*text);
  return t ? *t : now_utc();
}

}  // namespace

Result<ClipboardItem> clipboard_item_from_row(const sql::Statement& stmt) {
  sql::Row row(stmt);
  ClipboardItem item;
  TRY_ASSIGN(item.created_at, read_created_at(row));
  TRY_ASSIGN(item.id, row.text("id"));
  item.device_id = lenient(row.opt_text("device_id"));
  {
    auto word = row.text("content_type");
    if (!word) return std::move(word).take_error();
    // An unknown word fails the row with invalid_type instead of picking a default type.
    auto type = content_type_from_word(*word);
    if (!type) return row.invalid_type("content_type");
    item.content_type = *type;
  }
  TRY_ASSIGN(item.content_text, row.opt_text("content_text"));
  TRY_ASSIGN(item.thumbnail_base64, row.opt_text("thumbnail_base64"));
  TRY_ASSIGN(item.image_path, row.opt_text("image_path"));
  TRY_ASSIGN(item.source_app, row.opt_text("source_app"));
  TRY_ASSIGN(item.source_app_icon, row.opt_text("source_app_icon"));
  TRY_ASSIGN(item.pinboard_id, row.opt_text("pinboard_id"));
  {
    auto fav = row.int32("is_favorite");
    if (!fav) return std::move(fav).take_error();
    // Any nonzero value counts as a favourite.
    item.is_favorite = *fav != 0;
  }
  TRY_ASSIGN(item.title, row.opt_text("title"));
  // A negative or unreadable size leaves file_size as the default ClipboardItem gives it.
  if (auto size = lenient(row.opt_int64("file_size")); size && *size >= 0) {
    item.file_size = static_cast<std::uint64_t>(*size);
  }
  item.rtf_data = lenient(row.opt_text("rtf_data"));
  item.markdown_cache = lenient(row.opt_text("markdown_cache"));
  item.content_subtype = lenient(row.opt_text("content_subtype"));
  item.highlighted_html = lenient(row.opt_text("highlighted_html"));
  item.favicon_base64 = lenient(row.opt_text("favicon_base64"));
  item.title_changed_at = lenient(row.opt_int64("title_changed_at"));
  item.favorite_changed_at = lenient(row.opt_int64("favorite_changed_at"));
  item.pinboard_changed_at = lenient(row.opt_int64("pinboard_changed_at"));
  return item;
}

Result<Pinboard> pinboard_from_row(const sql::Statement& stmt) {
  sql::Row row(stmt);
  Pinboard p;
  TRY_ASSIGN(p.created_at, read_created_at(row));
  TRY_ASSIGN(p.id, row.text("id"));
  TRY_ASSIGN(p.name, row.text("name"));
  TRY_ASSIGN(p.icon, row.opt_text("icon"));
  TRY_ASSIGN(p.position, row.int32("position"));
  p.name_changed_at = lenient(row.opt_int64("name_changed_at"));
  p.icon_changed_at = lenient(row.opt_int64("icon_changed_at"));
  p.position_changed_at = lenient(row.opt_int64("position_changed_at"));
  return p;
}

// The key is bound to the first parameter and only the first row is read. No row is an empty
// optional rather than an error; the statement is local and ends with the call.
Result<std::optional<ClipboardItem>> query_one_item(sql::Connection& c, const std::string& sql,
                                                    const std::string& key) {
  auto stmt = c.prepare(sql);
  if (!stmt) return make_error("Failed to prepare query: " + stmt.error());
  stmt->bind(1, key);
  auto row = stmt->step();
  if (!row) return make_error("Failed to read item: " + row.error());
  if (!*row) return std::optional<ClipboardItem>{};
  auto item = clipboard_item_from_row(*stmt);
  if (!item) return make_error("Failed to read item: " + item.error());
  return std::optional<ClipboardItem>(std::move(*item));
}

Result<std::vector<ClipboardItem>> collect_items(sql::Statement& stmt,
                                                 std::string_view collect_prefix) {
  std::vector<ClipboardItem> items;
  for (;;) {
    auto more = stmt.step();
    // A step error is returned with the caller's prefix, and no items are kept.
    if (!more) return make_error(std::string(collect_prefix) + more.error());
    if (!*more) break;
    auto item = clipboard_item_from_row(stmt);
    if (!item) {
      // The statement is reset both here and after the last row, so it can be stepped again after
      // a row that does not convert.
      stmt.reset();
      return make_error(std::string(collect_prefix) + item.error());
    }
    items.push_back(std::move(*item));
  }
  stmt.reset();
  return items;
}

}  // namespace tandrell
