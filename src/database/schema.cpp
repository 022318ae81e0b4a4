// Opening the database and bringing its schema up to date. Every statement is
// idempotent, so running the whole sequence at every start is the upgrade path.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "common/private_files.h"
#include "database/database.h"
#include "platform/known_folders.h"

namespace tandrell {
namespace {

struct Step {
  const char* sql;
  const char* error_prefix;  // nullptr: a failure is ignored (column migrations)
};

constexpr Step kSchema[] = {
    {"CREATE TABLE IF NOT EXISTS clipboard_items ("
     "id TEXT PRIMARY KEY, "
     "content_type TEXT NOT NULL, "
     "content_text TEXT, "
     "thumbnail_base64 TEXT, "
     "image_path TEXT, "
     "source_app TEXT, "
     "source_app_icon TEXT, "
     "created_at TEXT NOT NULL, "
     "pinboard_id TEXT, "
     "is_favorite INTEGER NOT NULL DEFAULT 0, "
     "FOREIGN KEY (pinboard_id) REFERENCES pinboards(id) ON DELETE SET NULL)",
     "Failed to create clipboard_items table: "},
    {"ALTER TABLE clipboard_items ADD COLUMN source_app_icon TEXT", nullptr},
    {"ALTER TABLE clipboard_items ADD COLUMN title TEXT", nullptr},
    {"ALTER TABLE clipboard_items ADD COLUMN sync_status TEXT DEFAULT 'pending'", nullptr},
    {"ALTER TABLE clipboard_items ADD COLUMN content_hash TEXT", nullptr},
    {"ALTER TABLE clipboard_items ADD COLUMN device_id TEXT", nullptr},
    {"ALTER TABLE clipboard_items ADD COLUMN file_size INTEGER", nullptr},
    {"ALTER TABLE clipboard_items ADD COLUMN rtf_data TEXT", nullptr},
    {"ALTER TABLE clipboard_items ADD COLUMN markdown_cache TEXT", nullptr},
    {"ALTER TABLE clipboard_items ADD COLUMN content_subtype TEXT DEFAULT 'plain'", nullptr},
    {"ALTER TABLE clipboard_items ADD COLUMN highlighted_html TEXT", nullptr},
    {"ALTER TABLE clipboard_items ADD COLUMN favicon_base64 TEXT", nullptr},
    {"ALTER TABLE clipboard_items ADD COLUMN title_changed_at INTEGER", nullptr},
    {"ALTER TABLE clipboard_items ADD COLUMN favorite_changed_at INTEGER", nullptr},
    {"ALTER TABLE clipboard_items ADD COLUMN pinboard_changed_at INTEGER", nullptr},
    {"CREATE TABLE IF NOT EXISTS pinboards ("
     "id TEXT PRIMARY KEY, name TEXT NOT NULL, icon TEXT, position INTEGER NOT NULL, "
     "created_at TEXT NOT NULL)",
     "Failed to create pinboards table: "},
    // When the user last changed each field here (Unix milliseconds): a
    // pulled record takes a field only where its own change is as new.
    {"ALTER TABLE pinboards ADD COLUMN name_changed_at INTEGER", nullptr},
    {"ALTER TABLE pinboards ADD COLUMN icon_changed_at INTEGER", nullptr},
    {"ALTER TABLE pinboards ADD COLUMN position_changed_at INTEGER", nullptr},
    {"CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
     "Failed to create settings table: "},
    {"CREATE INDEX IF NOT EXISTS idx_clipboard_items_created_at ON clipboard_items(created_at "
     "DESC)",
     "Failed to create created_at index: "},
    {"CREATE INDEX IF NOT EXISTS idx_clipboard_items_content_type ON "
     "clipboard_items(content_type)",
     "Failed to create content_type index: "},
    {"CREATE INDEX IF NOT EXISTS idx_clipboard_items_pinboard ON clipboard_items(pinboard_id)",
     "Failed to create pinboard_id index: "},
    // The strip lists the newest unpinned items; with only the single-column
    // indexes SQLite reads every history row and sorts them (a quarter second
    // at 100,000 items). This one serves the filter and the order together.
    {"CREATE INDEX IF NOT EXISTS idx_clipboard_items_pinboard_created_at ON "
     "clipboard_items(pinboard_id, created_at DESC)",
     "Failed to create pinboard_id index: "},
    // A new copy looks up older copies of the same text; this index lets it
    // compare a short prefix instead of reading every stored text whole.
    {"CREATE INDEX IF NOT EXISTS idx_clipboard_items_content_prefix ON "
     "clipboard_items(substr(content_text, 1, 64))",
     "Failed to create content_text index: "},
    {"INSERT OR IGNORE INTO settings (key, value) VALUES ('history_limit', '500')",
     "Failed to insert default settings: "},
    {"INSERT OR IGNORE INTO settings (key, value) VALUES ('shortcut', 'CmdOrCtrl+B')",
     "Failed to insert default shortcut: "},
    {"INSERT OR IGNORE INTO settings (key, value) VALUES ('start_hidden', 'false')",
     "Failed to insert default start_hidden: "},
    {"INSERT OR IGNORE INTO settings (key, value) VALUES ('theme', 'dark')",
     "Failed to insert default theme: "},
    {"INSERT OR IGNORE INTO settings (key, value) VALUES ('show_menu_bar_icon', 'true')",
     "Failed to insert default show_menu_bar_icon: "},
    {"INSERT OR IGNORE INTO settings (key, value) VALUES ('tutorial_completed', 'false')",
     "Failed to insert default tutorial_completed: "},
    {"INSERT OR IGNORE INTO settings (key, value) VALUES ('card_size', 'medium')",
     "Failed to insert default card_size: "},
    {"INSERT OR IGNORE INTO settings (key, value) VALUES ('tab_size', 'medium')",
     "Failed to insert default tab_size: "},
    {"INSERT OR IGNORE INTO settings (key, value) VALUES ('clip_font_size', 'medium')",
     "Failed to insert default clip_font_size: "},
    {"CREATE TABLE IF NOT EXISTS telemetry_settings ("
     "anonymous_id TEXT PRIMARY KEY, telemetry_enabled INTEGER NOT NULL DEFAULT 1, "
     "last_heartbeat_at TEXT)",
     "Failed to create telemetry_settings table: "},
    {"CREATE TABLE IF NOT EXISTS sync_dirty_queue ("
     "id TEXT PRIMARY KEY, kind TEXT NOT NULL, payload TEXT NOT NULL, "
     "attempts INTEGER NOT NULL DEFAULT 0, next_attempt_at INTEGER NOT NULL DEFAULT 0, "
     "created_at INTEGER NOT NULL, UNIQUE (kind, payload))",
     "Failed to create sync_dirty_queue table: "},
    {"CREATE INDEX IF NOT EXISTS idx_sync_dirty_queue_next_attempt ON "
     "sync_dirty_queue(next_attempt_at)",
     "Failed to create sync_dirty_queue index: "},
    // The files of the images folder that this history wrote, each recorded
    // before it was written. Another history file put in this one's place
    // brings its own record, so the start's clean-up only ever removes what
    // the history in place wrote and no longer names.
    // The sync engine's own facts that grow with the history, one row each
    // (see sync/sync_state.h); rowid order is the order they were written.
    {"CREATE TABLE IF NOT EXISTS sync_state (list TEXT NOT NULL, key TEXT NOT NULL, "
     "value TEXT NOT NULL, PRIMARY KEY (list, key))",
     "Failed to create sync_state table: "},
    {"CREATE TABLE IF NOT EXISTS stored_files (name TEXT PRIMARY KEY NOT NULL)",
     "Failed to create stored_files table: "},
};

Status run_schema(sql::Connection& conn) {
  for (const Step& step : kSchema) {
    Status st = conn.exec(step.sql);
    if (!st && step.error_prefix != nullptr) return make_error(step.error_prefix + st.error());
  }
  return {};
}

// Every write is its own transaction, and with the rollback journal each
// commit synced the disk two or three times (the journal, the file, the
// journal's removal): a pull storing thousands of records, one after
// another, spent most of its time waiting for the disk. With the
// write-ahead log a commit is one append, synced at the log's checkpoints:
// a write the core has answered survives the program's crash or kill (the
// next open replays the log); a power cut may take the last moments of
// writes, never the file's integrity. A file system that cannot keep the
// log (no shared memory) keeps the journal and its syncs.
void use_write_ahead_log(sql::Connection& c) {
  auto mode = c.prepare("PRAGMA journal_mode = WAL");
  if (!mode || !mode->step().value_or(false)) return;
  if (sql::Row(*mode).opt_text("journal_mode").value_or(std::nullopt) != "wal") return;
  (void)c.exec("PRAGMA synchronous = NORMAL");
}

}  // namespace

Result<std::filesystem::path> data_folder() {
  const auto& folders = platform::known_folders();
  auto base = folders.local_app_data();
  if (!base) base = folders.profile();
  if (!base) return make_error("Could not determine home directory");
  return *base / ".tandrell";
}

namespace {

// The history's files: the database and what SQLite keeps beside it.
constexpr const char* kHistoryFileSuffixes[] = {"", "-journal", "-wal", "-shm"};

// SQLite opens the history's files by name and would follow a link in the
// place of one into a file of the user's, write its pages or its journal
// there and remove it. Such a history is not opened.
Status refuse_linked_history_files(const std::filesystem::path& db_path) {
  for (const char* suffix : kHistoryFileSuffixes) {
    const std::string file = db_path.string() + suffix;
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return make_error(file + " is a symbolic link, not a file of the program's own");
    }
  }
  return {};
}

}  // namespace

Status make_database_private(const std::filesystem::path& db_path) {
  // The folder holds the whole history (pictures included); installs of
  // earlier versions left it readable by every local user.
  if (auto st = files::ensure_private_dir(db_path.parent_path()); !st) return st;
  files::make_tree_private(db_path.parent_path());
  return {};
}

Result<std::shared_ptr<Database>> init_database_at(const std::filesystem::path& db_path) {
  if (auto st = make_database_private(db_path); !st) {
    return make_error("Failed to create database directory: " + st.error());
  }
  if (auto st = refuse_linked_history_files(db_path); !st) {
    return make_error("Failed to open database: " + st.error());
  }
  // SQLite gives its journal, WAL and shared-memory files the rights of the
  // database file, so a new file starts private. An existing file is opened
  // neither for writing nor truncated here: a damaged one stays as it is.
  const int fd =
      ::open(db_path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, files::kPrivateFileMode);
  if (fd >= 0) ::close(fd);
  for (const char* suffix : kHistoryFileSuffixes) {
    (void)files::make_file_private(db_path.string() + suffix);
  }

  auto conn = sql::Connection::open(db_path);
  if (!conn) return make_error("Failed to open database: " + conn.error());

  auto db = std::make_shared<Database>(std::move(*conn));
  Status st = db->with_lock([](sql::Connection& c) -> Status {
    auto schema = run_schema(c);
    if (!schema) return schema;
    // The default 2 MB page cache holds a fraction of a large history, so a
    // search that walks the whole table in time order rereads pages from the
    // file; the cache grows only as pages are used. (Set after the schema
    // step, whose first statement is the one that reports a damaged file.)
    (void)c.exec("PRAGMA cache_size = -32768");
    use_write_ahead_log(c);
    return {};
  });
  if (!st) return std::move(st).take_error();
  return db;
}

Status Database::fold_write_ahead_log() {
  return with_lock([](sql::Connection& c) { return c.exec("PRAGMA journal_mode = DELETE"); });
}

Result<std::shared_ptr<Database>> init_database() {
  auto folder = data_folder();
  if (!folder) return std::move(folder).take_error();
  return init_database_at(*folder / "tandrell.db");
}

}  // namespace tandrell
