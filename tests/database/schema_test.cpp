/*
 * Exercises the database start-up path: init_database creates or reopens the history file under
 * the known folders' local directory, builds or migrates the schema, seeds default settings,
 * tightens file modes and reports errors for unusable places. Most tests use the DbTest fixture,
 * which has already opened a fresh database and offers exec, number and text helpers that run SQL
 * against it. The standalone tests make their own ScopedKnownFolders and call init_database
 * themselves, often twice, to check what a later start does with an existing file. Two tests fork
 * a child that writes and exits without closing, so the parent's next start must cope with the log
 * it left.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "db_fixture.h"
#include "platform/known_folders.h"

namespace tandrell::testing {
namespace {

using SchemaTest = DbTest;

TEST_F(SchemaTest, FirstStartCreatesTheWholeSchema) {
  auto file = folders.local() / ".tandrell" / "tandrell.db";
  EXPECT_TRUE(std::filesystem::exists(file));

  std::string columns;
  db->with_lock([&](sql::Connection& c) -> Status {
      auto s = c.prepare("PRAGMA table_info(clipboard_items)");
      while (*s->step()) columns += std::string(reinterpret_cast<const char*>(sqlite3_column_text(s->raw(), 1))) + ",";
      return {};
    }).ok();
  EXPECT_EQ(columns,
            "id,content_type,content_text,thumbnail_base64,image_path,source_app,source_app_icon,"
            "created_at,pinboard_id,is_favorite,title,sync_status,content_hash,device_id,file_size,"
            "rtf_data,markdown_cache,content_subtype,highlighted_html,favicon_base64,"
            "title_changed_at,favorite_changed_at,pinboard_changed_at,");
  // Nine default settings are seeded. The concatenation sorts by key, so the expected string does
  // not depend on the order of insertion.
  EXPECT_EQ(number("SELECT COUNT(*) FROM settings"), 9);
  EXPECT_EQ(text("SELECT group_concat(key || '=' || value, ' ') FROM (SELECT * FROM settings ORDER BY key)"),
            "card_size=medium clip_font_size=medium history_limit=500 shortcut=CmdOrCtrl+B "
            "show_menu_bar_icon=true start_hidden=false tab_size=medium theme=dark "
            "tutorial_completed=false");
  // These tables exist but start empty on a fresh install.
  EXPECT_EQ(number("SELECT COUNT(*) FROM telemetry_settings"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_dirty_queue"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM stored_files"), 0);
  // Only indexes named idx_% are listed. This leaves out the automatic indexes SQLite makes for
  // primary keys and UNIQUE constraints, whose names begin with sqlite_autoindex.
  EXPECT_EQ(text("SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE "
                 "type = 'index' AND name LIKE 'idx_%' ORDER BY name)"),
            "idx_clipboard_items_content_prefix idx_clipboard_items_content_type "
            "idx_clipboard_items_created_at "
            "idx_clipboard_items_pinboard idx_clipboard_items_pinboard_created_at "
            "idx_sync_dirty_queue_next_attempt");
  // In SQLite, foreign key enforcement is a per-connection setting that is off by default. A 1
  // here shows that the connection the database keeps has it switched on.
  EXPECT_EQ(number("PRAGMA foreign_keys"), 1);
}

// Simulates a restart on an existing file. The second start must keep the value the user changed
// and put back the deleted default, which brings the count back to nine.
TEST_F(SchemaTest, LaterStartsKeepUserValuesAndRestoreMissingDefaults) {
  exec("UPDATE settings SET value = 'large' WHERE key = 'card_size'");
  exec("DELETE FROM settings WHERE key = 'theme'");
  // Drops the fixture's handle to the first database before the same file is opened again.
  db.reset();
  auto again = init_database();
  ASSERT_TRUE(again.ok()) << again.error();
  db = *again;
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'card_size'"), "large");
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'theme'"), "dark");
  EXPECT_EQ(number("SELECT COUNT(*) FROM settings"), 9);
}

// Builds a file by hand that holds only the first ten columns of clipboard_items plus one row,
// then lets init_database migrate it.
TEST(SchemaMigration, OldTenColumnTableGainsTheNewColumns) {
  ScopedKnownFolders folders;
  auto file = folders.local() / ".tandrell" / "tandrell.db";
  // The folder is made by hand because SQLite does not create missing directories and
  // init_database has not run yet.
  std::filesystem::create_directories(file.parent_path());
  {
    // The raw connection lives in this block, so it is closed before init_database opens the file.
    auto conn = sql::Connection::open(file);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn->exec("CREATE TABLE clipboard_items (id TEXT PRIMARY KEY, content_type TEXT NOT "
                           "NULL, content_text TEXT, thumbnail_base64 TEXT, image_path TEXT, "
                           "source_app TEXT, source_app_icon TEXT, created_at TEXT NOT NULL, "
                           "pinboard_id TEXT, is_favorite INTEGER NOT NULL DEFAULT 0)")
                    .ok());
    ASSERT_TRUE(conn->exec("INSERT INTO clipboard_items (id, content_type, content_text, created_at) "
                           "VALUES ('old', 'text', 'hello', '2023-05-01T10:00:00+00:00')")
                    .ok());
  }
  auto db = init_database();
  ASSERT_TRUE(db.ok()) << db.error();
  auto n = (*db)->with_lock([](sql::Connection& c) -> Result<std::string> {
    // A single query returns the column count followed by the old row's sync_status and
    // content_subtype. The count is 23, that is 10 old columns plus 13 added, and the migrated row
    // reads pending/plain.
    auto s = c.prepare("SELECT COUNT(*) || ' ' || (SELECT sync_status || '/' || content_subtype FROM "
                       "clipboard_items) FROM pragma_table_info('clipboard_items')");
    (void)*s->step();
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s->raw(), 0)));
  });
  EXPECT_EQ(*n, "23 pending/plain");
  // The migrated row is pending, so it appears in get_pending_sync_items with its original text.
  auto items = (*db)->get_pending_sync_items();
  ASSERT_TRUE(items.ok()) << items.error();
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].content_text, "hello");
}

// Keeps only the permission bits: a regular file's 0100600 becomes 0600. lstat reads a symlink's
// own mode rather than its target's. A failed lstat is recorded as a test failure, and the zeroed
// mode is still returned.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(SchemaPrivacy, TheHistoryAndItsLogAreTheUsersAlone) {
  ScopedKnownFolders folders;
  auto db = init_database();
  ASSERT_TRUE(db.ok()) << db.error();
  const auto dir = folders.local() / ".tandrell";
  // After a fresh start the folder is owner-only (0700) and the database file is owner read/write
  // (0600).
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "tandrell.db"), 0600u);
  // The write-ahead log and its index exist while the history is open.
  Status st = (*db)->with_lock([&](sql::Connection& c) -> Status {
    // A write makes sure the -wal and -shm companions exist before their modes are checked.
    return c.exec("INSERT INTO settings (key, value) VALUES ('k', 'v')");
  });
  EXPECT_TRUE(st.ok()) << st.error();
  // The log holds recent writes that may not yet be in the main file, so it must have the same
  // 0600 mode.
  EXPECT_EQ(mode_of(dir / "tandrell.db-wal"), 0600u);
  EXPECT_EQ(mode_of(dir / "tandrell.db-shm"), 0600u);
}

// Writes are synced to the disk at the log's checkpoints only: what the core
// answered as written is still there when the program was killed before it
// could close the history.
TEST(SchemaDurability, AWriteAnsweredBeforeAKillIsThereAtTheNextStart) {
  ScopedKnownFolders folders;
  // The child opens the database, commits one setting and calls _exit, which skips destructors and
  // atexit handlers, so nothing is closed. The parent then starts afresh and must read the row
  // back.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto db = init_database();
    bool written = db.ok() && (*db)->with_lock([](sql::Connection& c) -> Status {
                                  return c.exec("INSERT INTO settings (key, value) VALUES ('kept', 'yes')");
                                }).ok();
    ::_exit(written ? 0 : 1);  // no close, no checkpoint
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Only exit status 0 means the child's insert was answered as written; without that the check
  // below proves nothing, so the test stops.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto db = init_database();
  ASSERT_TRUE(db.ok()) << db.error();
  // A new start in the parent must return the value written by the child that never closed.
  auto value = (*db)->read_setting("kept");
  ASSERT_TRUE(value.ok()) << value.error();
  EXPECT_EQ(*value, std::optional<std::string>("yes"));
}

TEST(SchemaPrivacy, AnInstallThatOthersCouldReadIsTightenedAtStart) {
  ScopedKnownFolders folders;
  const auto dir = folders.local() / ".tandrell";
  {
    // The first start builds the tree and is released at the end of this block.
    auto first = init_database();
    ASSERT_TRUE(first.ok()) << first.error();
  }
  // The image is written after the first start, so its 0600 must come from the second start rather
  // than from its creation.
  write_file(dir / "images" / "a.png", "picture");
  for (const auto& [path, mode] :
       std::vector<std::pair<std::filesystem::path, int>>{{dir, 0755},
                                                          {dir / "images", 0755},
                                                          {dir / "tandrell.db", 0644},
                                                          {dir / "images" / "a.png", 0644}}) {
    ASSERT_EQ(::chmod(path.c_str(), mode_t(mode)), 0);
  }
  // Every path was loosened to group- and other-readable. This start must bring folders back to
  // 0700 and files back to 0600.
  auto again = init_database();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "images"), 0700u);
  EXPECT_EQ(mode_of(dir / "tandrell.db"), 0600u);
  EXPECT_EQ(mode_of(dir / "images" / "a.png"), 0600u);
}

// After a run that did not end, the log holds writes of the history beside
// it. The history moved aside alone, as the start-up error advises, the log
// left behind is not replayed into the empty history that starts instead.
TEST(SchemaDurability, AHistoryMovedAsideWithoutItsLogLeavesTheNewOneEmptyAndWhole) {
  ScopedKnownFolders folders;
  const auto file = folders.local() / ".tandrell" / "tandrell.db";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto db = init_database();
    bool written = db.ok() && (*db)->with_lock([](sql::Connection& c) -> Status {
                                  return c.exec("INSERT INTO settings (key, value) VALUES ('old', 'yes')");
                                }).ok();
    ::_exit(written ? 0 : 1);  // no close, no checkpoint
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Confirms the child that never closed left a log beside the history before the history is
  // moved.
  ASSERT_TRUE(std::filesystem::exists(file.string() + "-wal"));
  // Only the main file is renamed. The -wal file stays under the old name, so the next start finds
  // a log with no history beside it.
  std::filesystem::rename(file, folders.root() / "aside.db");

  // The new start must make an empty history rather than replay the stale log: the old setting is
  // absent and integrity_check reports ok.
  auto db = init_database();
  ASSERT_TRUE(db.ok()) << db.error();
  auto old = (*db)->read_setting("old");
  ASSERT_TRUE(old.ok()) << old.error();
  EXPECT_EQ(*old, std::nullopt);
  auto checked = (*db)->with_lock([](sql::Connection& c) -> Result<std::string> {
    auto s = c.prepare("PRAGMA integrity_check");
    if (!s) return s.take_error();
    // value_or(false) turns both a failed step and an empty result into the "no row" error.
    if (!s->step().value_or(false)) return make_error("no row");
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s->raw(), 0)));
  });
  EXPECT_EQ(checked.value_or("<none>"), "ok");
}

// Each block sets up a different unusable place, checks the exact error text and confirms that
// whatever was already there is left untouched.
TEST(SchemaFailures, BadPlacesGiveClearErrorsAndKeepExistingData) {
  {
    // With no known-folders provider there is no home to resolve, so the start fails before the
    // disk is touched.
    platform::set_known_folders(nullptr);
    auto r = init_database();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Could not determine home directory");
  }
  {
    ScopedKnownFolders folders;
    // A regular file sits where the .tandrell folder must go. Creating the directory fails, and
    // the file's bytes must survive.
    write_file(folders.local() / ".tandrell", "a file where the folder should be");
    auto r = init_database();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("Failed to create database directory: ", 0), 0u) << r.error();
    EXPECT_EQ(read_file(folders.local() / ".tandrell"), "a file where the folder should be");
  }
  {
    ScopedKnownFolders folders;
    // 4096 bytes of 'x' carry no SQLite header. SQLite opens the file without reading it, so the
    // failure surfaces at the first schema statement, and the junk must stay as it was.
    std::string junk(4096, 'x');
    write_file(folders.local() / ".tandrell" / "tandrell.db", junk);
    auto r = init_database();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to create clipboard_items table: file is not a database");
    EXPECT_EQ(read_file(folders.local() / ".tandrell" / "tandrell.db"), junk);
  }
  if (geteuid() != 0) {  // root ignores folder rights
    ScopedKnownFolders folders;
    auto dir = folders.local() / ".tandrell";
    std::filesystem::create_directories(dir);
    // The folder can be read and searched but not written, so the database file cannot be created
    // and the open itself fails.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_read |
                                          std::filesystem::perms::owner_exec);
    auto r = init_database();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("Failed to open database: ", 0), 0u) << r.error();
  }
}

// A pinboard_id that names no pinboard is refused by the foreign key. Deleting a pinboard sets its
// items' pinboard_id to NULL, which the text helper shows as <null>, rather than deleting the
// items. get_clipboard_count leaves out items that still name a pinboard, so a count of 1 also
// shows the link was cleared.
TEST_F(SchemaTest, ForeignKeysGuardPinboardLinks) {
  add_pinboard("p1");
  ClipboardItem pinned = text_item("pinned");
  pinned.pinboard_id = "p1";
  ASSERT_TRUE(db->insert_item(pinned).ok());

  ClipboardItem orphan = text_item("orphan");
  orphan.pinboard_id = "missing";
  auto bad = db->insert_item(orphan);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Failed to insert clipboard item: FOREIGN KEY constraint failed");

  exec("DELETE FROM pinboards WHERE id = 'p1'");
  EXPECT_EQ(text("SELECT pinboard_id FROM clipboard_items WHERE id = '" + pinned.id + "'"),
            "<null>");
  EXPECT_EQ(*db->get_clipboard_count(), 1);
}

// A second queued row with the same kind and payload is refused. A plain insert fails with a
// UNIQUE error, while INSERT OR IGNORE drops the duplicate without error, so one row remains.
TEST_F(SchemaTest, OutboxQueuesOneOperationPerPayload) {
  exec("INSERT INTO sync_dirty_queue (id, kind, payload, created_at) VALUES ('a', 'item_delete', "
       "'{\"id\":1}', 1)");
  // Runs the insert directly so that the failing Status can be inspected.
  Status dup = db->with_lock([](sql::Connection& c) {
    return c.exec("INSERT INTO sync_dirty_queue (id, kind, payload, created_at) VALUES ('b', "
                  "'item_delete', '{\"id\":1}', 2)");
  });
  ASSERT_FALSE(dup.ok());
  EXPECT_NE(dup.error().find("UNIQUE constraint failed"), std::string::npos);
  exec("INSERT OR IGNORE INTO sync_dirty_queue (id, kind, payload, created_at) VALUES ('c', "
       "'item_delete', '{\"id\":1}', 3)");
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_dirty_queue"), 1);
}

// An exception that escapes a with_lock callback reaches the caller and marks the database
// poisoned. From then on, each of the four methods checked, reads and writes alike, answers with
// the same lock error.
TEST_F(SchemaTest, AnOperationThatFailsAbnormallyBreaksTheLock) {
  EXPECT_THROW(db->with_lock([](sql::Connection&) -> Status { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_TRUE(db->is_poisoned());
  for (const std::string& err :
       {db->get_clipboard_count().error(), db->read_setting("theme").error(),
        db->insert_item(text_item("x")).error(), db->clear_pinboards_only().error()}) {
    EXPECT_EQ(err, "Lock error: poisoned lock: another task failed inside");
  }
}

}  // namespace
}  // namespace tandrell::testing
