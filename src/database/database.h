// The history store: one SQLite connection of the process behind a lock that
// breaks when an operation fails abnormally while holding it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "common/result.h"
#include "database/records.h"
#include "database/sqlite.h"

namespace tandrell {

inline constexpr const char* kPoisonedLockError =
    "Lock error: poisoned lock: another task failed inside";

// What `delete_unpinned_by_content` returns about the older copy it removed.
struct ReplacedItem {
  std::string id;
  std::optional<std::string> source_app;
  std::optional<std::string> source_app_icon;

  bool operator==(const ReplacedItem&) const = default;
};

class Database {
 public:
  explicit Database(sql::Connection conn) : conn_(std::move(conn)) {}

  // Runs `body` on the connection under one hold of the lock. A broken lock
  // fails at once with the lock error and runs nothing; an exception thrown
  // by `body` breaks the lock and goes on to the caller.
  template <class F>
  auto with_lock(F&& body) -> std::invoke_result_t<F, sql::Connection&> {
    std::unique_lock lock(mutex_);
    if (poisoned_) return make_error(kPoisonedLockError);
    try {
      return body(conn_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  // At a quit: the write-ahead log's writes go into the file and the log
  // goes, so that the history is one file again, which can be copied or
  // moved alone. The next open takes the log up again.
  Status fold_write_ahead_log();

  bool is_poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

  // --- items -------------------------------------------------------------
  Result<std::int64_t> get_clipboard_count();
  Status insert_item(const ClipboardItem& item);
  Result<std::optional<ReplacedItem>> delete_unpinned_by_content(const std::string& content_text);
  // The capture path's move-to-top: removes the unpinned copies of the new
  // item's text and inserts the item in one transaction, so a failed insert
  // keeps the older copies. When the removal fails, the item is inserted all
  // the same (nothing is replaced) and the removal's error goes to
  // `removal_error`. An item that replaced copies while no pinned one holds
  // its text takes their title, favourite and pinboard over: those get a
  // change time newer than any the copies carried.
  Result<std::optional<ReplacedItem>> replace_unpinned_and_insert(
      const ClipboardItem& item, std::string* removal_error = nullptr);
  // The unpinned copy that replace_unpinned_and_insert would replace now,
  // read only: the capture path takes its source application from it.
  Result<std::optional<ReplacedItem>> find_unpinned_by_content(const std::string& content_text);
  Status update_item_thumbnail(const std::string& id, const std::optional<std::string>& thumbnail,
                               const std::optional<std::string>& favicon);
  Result<bool> update_item_timestamp(const std::string& id, const std::string& created_at);
  Status update_markdown_cache(const std::string& id, const std::string& markdown_cache);
  Status update_item_image_path(const std::string& id, const std::string& image_path,
                                std::int64_t file_size);
  Status update_content_detection(const std::string& id,
                                  const std::optional<std::string>& content_subtype,
                                  const std::optional<std::string>& highlighted_html);

  // --- pinboards, settings, telemetry --------------------------------------
  Result<std::optional<std::string>> read_setting(const std::string& key);
  Status update_setting(const std::string& key, const std::string& value);
  Result<std::vector<Pinboard>> get_pinboards();
  Result<bool> set_item_pinboard(const std::string& item_id,
                                 const std::optional<std::string>& pinboard_id);
  Result<bool> get_telemetry_enabled();
  Status set_telemetry_enabled(bool enabled);
  Result<std::optional<std::string>> get_last_heartbeat_at();
  Status set_last_heartbeat_at(const std::string& last_heartbeat_at);
  Result<std::string> get_or_create_anonymous_id();

  // --- sync ----------------------------------------------------------------
  Result<std::vector<ClipboardItem>> get_pending_sync_items();
  Result<std::vector<ClipboardItem>> list_sync_eligible_items(std::int64_t max_history_items,
                                                              std::int64_t max_items_per_pinboard);
  Result<bool> mark_item_synced(const std::string& id);
  // The same, only while the item's fields carry the change times the push
  // sent: a change made while the push was being confirmed keeps it pending.
  struct PushedVersion {
    std::int64_t title_changed_at = 0;
    std::int64_t favorite_changed_at = 0;
    std::int64_t pinboard_changed_at = 0;
  };
  Result<bool> mark_item_synced(const std::string& id, const PushedVersion& pushed);
  // The item holds a change the service has not confirmed.
  Status mark_item_pending(const std::string& id);
  Result<bool> adopt_server_id(const std::string& local_id, const std::string& server_id);
  Result<std::optional<ClipboardItem>> get_item_by_hash(const std::string& hash);
  Status insert_synced_item_row(const ClipboardItem& item);
  Result<bool> update_synced_item_row(const ClipboardItem& item);
  Result<std::optional<std::string>> delete_synced_item_row(const std::string& id);
  // True when this device's copy kept a change newer than the record's:
  // the account still holds the record's value and has to learn ours.
  Result<bool> insert_synced_pinboard_row(const Pinboard& pinboard);
  Result<bool> update_synced_pinboard_row(const Pinboard& pinboard);
  Result<bool> delete_synced_pinboard(const std::string& id);
  Status clear_pinboards_only();

  // --- files of the images folder --------------------------------------------
  // Records a file name of the images folder as this history's; done before
  // the file is written, so that neither a write cut short nor a row that
  // never came leaves a file no history knows.
  Status record_stored_file(const std::string& name);
  // The recorded names that no row names any more, by its path's last part or
  // by the item id the file is named after ("<id>.<ext>", "<id>_<name>").
  // First records the files of `images_dir` that rows name, so a history
  // from before the record keeps its files known as its own.
  Result<std::vector<std::string>> released_stored_files(const std::filesystem::path& images_dir);
  // Takes names out of the record once their files are gone.
  Status forget_stored_files(const std::vector<std::string>& names);

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  sql::Connection conn_;
};

// The data folder: ".tandrell" in the local application-data folder, or in the
// home folder when that cannot be determined.
Result<std::filesystem::path> data_folder();

// Opens or creates "tandrell.db" in the data folder and brings its schema up
// to date (tables, column migrations, indexes, default settings).
Result<std::shared_ptr<Database>> init_database();
// The same for a database file at a given path (its folder is created).
Result<std::shared_ptr<Database>> init_database_at(const std::filesystem::path& db_path);

// The 18 item columns every item query selects, in this order.
inline constexpr const char* kPinboardColumns =
    "id, name, icon, position, created_at, name_changed_at, icon_changed_at, position_changed_at";

inline constexpr const char* kItemColumns =
    "id, content_type, content_text, thumbnail_base64, image_path, source_app, source_app_icon, "
    "created_at, pinboard_id, is_favorite, title, device_id, file_size, rtf_data, "
    "markdown_cache, content_subtype, highlighted_html, favicon_base64, title_changed_at, "
    "favorite_changed_at, pinboard_changed_at";

// Row readers: columns looked up by name; see the record rules.
Result<ClipboardItem> clipboard_item_from_row(const sql::Statement& stmt);
Result<Pinboard> pinboard_from_row(const sql::Statement& stmt);

// Reads the first row of an item query whose one parameter is `key`; nothing
// when there is none. Errors: "Failed to prepare query: " and "Failed to read
// item: " before the library's text.
Result<std::optional<ClipboardItem>> query_one_item(sql::Connection& c, const std::string& sql,
                                                    const std::string& key);

// Runs an item query to the end and reads every row; the first failing row
// fails the whole list with `collect_prefix`.
Result<std::vector<ClipboardItem>> collect_items(sql::Statement& stmt,
                                                 std::string_view collect_prefix);

}  // namespace tandrell
