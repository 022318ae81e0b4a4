// Every command the core registers answers through the dispatcher against a
// real database, and the small bodies of the table behave as the UI expects.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ipc/command_names.h"
#include "ipc/ipc_fixture.h"
#include "ipc/store_commands.h"
#include "platform/clipboard.h"
#include "platform/credential_store.h"
#include "platform/headless/headless_clipboard.h"
#include "shell/app_config.h"
#include "shell/process_flags.h"

namespace tandrell::testing {
namespace {

using namespace ipc;

// Fixture that installs the core's command table over the IpcTest state, with an in-memory
// credential store so that token and key commands never reach a real keyring.
class CoreCommandsTest : public IpcTest {
 protected:
  void SetUp() override {
    IpcTest::SetUp();
    state->credentials = std::make_shared<platform::MemoryCredentialStore>();
    // Drag files go to a folder of the test's own.
    setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    // register_core_commands fills a fresh table, and use_table installs it for call() to dispatch
    // through.
    CommandTable t;
    register_core_commands(t);
    use_table(std::move(t));
  }
  // Owns the folder that XDG_RUNTIME_DIR points to for the length of each test.
  TempDir runtime_;
};

// A valid argument object for each command the core holds.
const std::map<std::string, Json>& valid_args() {
  // Built once. Ids like "nope" name no row, so most bodies take their not-found path. The first
  // test requires an entry for every registered command, so adding a command without an entry here
  // fails.
  static const std::map<std::string, Json> args = {
      {"is_screenshot_mode", Json::object()},
      {"restore_previous_app_focus", Json::object()},
      {"open_accessibility_settings", Json::object()},
      {"signal_app_ready", Json::object()},
      {"get_app_version", Json::object()},
      {"get_log_content", Json::object()},
      {"js_log", {{"level", "info"}, {"msg", "hello from the test"}}},
      {"get_setting", {{"key", "theme"}}},
      {"get_settings", Json::object()},
      {"update_setting", {{"key", "theme"}, {"value", "light"}}},
      {"mark_tutorial_completed", Json::object()},
      {"get_telemetry_enabled", Json::object()},
      {"set_telemetry_enabled", {{"enabled", false}}},
      {"get_pinboards", Json::object()},
      {"get_clipboard_count", Json::object()},
      {"get_pending_sync_items", Json::object()},
      {"mark_item_synced", {{"id", "nope"}}},
      {"adopt_server_id", {{"localId", "a"}, {"serverId", "b"}}},
      {"get_item_by_hash", {{"hash", "h"}}},
      {"update_item_timestamp", {{"id", "nope"}, {"createdAt", "2024-01-01T00:00:00Z"}}},
      {"clear_pinboards_only", Json::object()},
      {"delete_synced_pinboard", {{"id", "nope"}}},
      {"get_clipboard_item", {{"id", "nope"}}},
      {"get_clipboard_history", {{"limit", 10}}},
      {"search_clipboard", {{"query", "x"}}},
      {"update_item_title", {{"id", "nope"}, {"title", "t"}}},
      {"toggle_favorite", {{"id", "nope"}}},
      {"delete_clipboard_item", {{"id", "nope"}}},
      {"clear_clipboard_history", Json::object()},
      {"clear_clipboard_history_items", Json::object()},
      {"get_image_data", {{"id", "nope"}}},
      {"get_clipboard_stats", Json::object()},
      {"wipe_all_data", Json::object()},
      {"get_pinboard", {{"id", "nope"}}},
      {"create_pinboard", {{"name", "Work"}}},
      {"update_pinboard", {{"id", "nope"}, {"name", "n"}}},
      {"delete_pinboard", {{"id", "nope"}}},
      {"reorder_pinboards", {{"pinboardIds", Json::array()}}},
      {"get_pinboard_items", {{"pinboardId", "nope"}}},
      {"add_item_to_pinboard", {{"itemId", "nope"}, {"pinboardId", "nope"}}},
      {"remove_item_from_pinboard", {{"itemId", "nope"}}},
      {"assign_to_pinboard", {{"itemId", "nope"}}},
      {"copy_to_clipboard", {{"id", "nope"}}},
      {"simulate_paste", Json::object()},
      {"get_clipboard", Json::object()},
      {"dirty_queue_enqueue", {{"kind", "item_delete"}, {"payload", "{}"}}},
      {"dirty_queue_due_ops", Json::object()},
      {"dirty_queue_remove", {{"id", "nope"}}},
      {"dirty_queue_bump_attempt", {{"id", "nope"}}},
      {"dirty_queue_ops", Json::object()},
      {"dirty_queue_enqueue_ops", {{"kind", "item_delete"}, {"payloads", {"{}"}}}},
      {"dirty_queue_remove_ops", {{"ids", {"nope"}}}},
      {"sync_state_put", {{"list", "l"}, {"keys", {"k"}}, {"values", {"v"}}}},
      {"sync_state_remove", {{"list", "l"}, {"keys", {"k"}}}},
      {"sync_state_list", {{"list", "l"}}},
      {"sync_state_clear", {{"list", "l"}}},
      {"insert_synced_item",
       {{"item",
         {{"id", "s1"},
          {"content_type", "text"},
          {"content_text", "hi"},
          {"created_at", "2024-01-01T00:00:00Z"}}}}},
      {"update_synced_item",
       {{"item",
         {{"id", "nope"}, {"content_type", "text"}, {"created_at", "2024-01-01T00:00:00Z"}}}}},
      {"delete_synced_item", {{"id", "nope"}}},
      {"insert_synced_pinboard",
       {{"pinboard",
         {{"id", "p1"}, {"name", "P"}, {"position", 0}, {"created_at", "2024-01-01T00:00:00Z"}}}}},
      {"update_synced_pinboard",
       {{"pinboard",
         {{"id", "nope"},
          {"name", "P"},
          {"position", 0},
          {"created_at", "2024-01-01T00:00:00Z"}}}}},
      {"get_sync_eligible_items", Json::object()},
      {"detect_content_for_item", {{"id", "nope"}}},
      {"get_file_size", {{"path", "nope"}}},
      {"read_image_file", {{"path", "nope"}}},
      {"save_synced_file", {{"id", "f1"}, {"data", {1}}, {"ext", "bin"}}},
      {"retry_store_file_for_item", {{"itemId", "nope"}, {"sourcePath", "nope"}}},
      {"generate_thumbnail_for_file", {{"path", "nope"}}},
      {"regenerate_image_thumbnail_png", {{"path", "nope"}}},
      {"fetch_link_thumbnail", {{"id", "nope"}, {"url", "http://127.0.0.1:9/"}}},
      {"get_refresh_token", Json::object()},
      {"store_refresh_token", {{"token", "t"}}},
      {"delete_refresh_token", Json::object()},
      {"get_encryption_key_from_keychain", Json::object()},
      {"store_encryption_key", {{"keyBase64", "k"}}},
      {"delete_encryption_key_from_keychain", Json::object()},
      {"create_drag_icon", {{"path", "/nonexistent-file"}}},
      {"prepare_image_for_drag", {{"sourcePath", "/nonexistent-file"}, {"readableFilename", "a.png"}}},
      {"create_temp_link_file", {{"url", "https://example.com/"}, {"filename", "link"}}},
      {"create_temp_text_file", {{"content", "text"}, {"filename", "note"}}},
      {"reveal_in_file_manager", {{"path", "/nonexistent-file"}}},
  };
  return args;
}

// Commands whose body, reached with the arguments above, answers with its own
// error (an id that names nothing where the item must exist).
const std::map<std::string, std::string>& body_errors() {
  // Only these commands reject, each with the text shown. Every other entry in valid_args must
  // succeed, so a body that starts or stops failing is caught.
  static const std::map<std::string, std::string> errors = {
      {"get_image_data", "Item not found"},
      {"copy_to_clipboard", "Item not found"},
      {"get_clipboard", "No text in clipboard"},
      {"dirty_queue_bump_attempt", "dirty op not found: nope"},
      {"detect_content_for_item", "Item not found"},
      {"get_file_size", "File not found: nope"},
      {"read_image_file", "Image file not found: nope"},
      {"create_drag_icon", "File not found: /nonexistent-file"},
      {"prepare_image_for_drag", "Source file not found: /nonexistent-file"},
      {"reveal_in_file_manager", "File not found: /nonexistent-file"},
  };
  return errors;
}

// Each registered name must be one of the 90 product names, have test arguments, answer with
// success or its listed error, and be matched with case. stdout is captured because some bodies,
// such as js_log, print.
TEST_F(CoreCommandsTest, EveryRegisteredNameIsAProductCommandAndAnswers) {
  const std::set<std::string_view> known(kAllCommandNames.begin(), kAllCommandNames.end());
  ASSERT_EQ(known.size(), 90u);
  for (const std::string& name : table->names()) {
    EXPECT_TRUE(known.count(name)) << name << " is not a product command";
    auto args = valid_args().find(name);
    ASSERT_NE(args, valid_args().end()) << "no test arguments for " << name;
    ::testing::internal::CaptureStdout();
    auto r = call(name, args->second);
    ::testing::internal::GetCapturedStdout();
    if (auto e = body_errors().find(name); e != body_errors().end()) {
      EXPECT_EQ(error_of(r), e->second) << name;
    } else {
      EXPECT_TRUE(r.ok()) << name << ": " << r.error();
    }

    // The same name with one letter's case changed is no command.
    std::string changed = name;
    // All names begin in lower case, so get_setting becomes Get_setting, which must not be found.
    changed[0] = static_cast<char>(std::toupper(changed[0]));
    EXPECT_EQ(error_of(call(changed, args->second)), "Command " + changed + " not found");
  }
  // Equal sizes, together with every registered name having an entry, mean the table and the map
  // hold the same names.
  EXPECT_EQ(table->size(), valid_args().size());
}

// Each product name the table lacks answers the dispatcher's not-found error when called with no
// arguments.
TEST_F(CoreCommandsTest, CommandsNotBuiltYetAreNotFound) {
  for (std::string_view name : kAllCommandNames) {
    if (table->find(name) != nullptr) continue;
    EXPECT_EQ(error_of(call(std::string(name))), "Command " + std::string(name) + " not found");
  }
}

// A key never written answers null, not an error, and an empty string is stored and read back as
// an empty string. mark_tutorial_completed stores the text "true", which get_settings turns into a
// boolean.
TEST_F(CoreCommandsTest, SettingsRoundTrip) {
  EXPECT_TRUE(call("get_setting", {{"key", "never_written"}})->is_null());
  ASSERT_TRUE(call("update_setting", {{"key", "device_name"}, {"value", ""}}).ok());
  EXPECT_EQ(call("get_setting", {{"key", "device_name"}})->dump(), R"("")");

  auto before = call("get_settings");
  ASSERT_TRUE(before.ok()) << before.error();
  EXPECT_EQ(before->at("tutorial_completed"), false);
  ASSERT_TRUE(call("mark_tutorial_completed")->is_null());
  EXPECT_EQ(call("get_setting", {{"key", "tutorial_completed"}})->dump(), R"("true")");
  EXPECT_EQ(call("get_settings")->at("tutorial_completed"), true);
}

// get_settings maps only the exact text true to true, so "True" and "yes" both read as false. Text
// settings such as theme pass through even when empty.
TEST_F(CoreCommandsTest, GetSettingsReadsBooleansExactlyAndKeepsTextsAsStored) {
  ASSERT_TRUE(call("update_setting", {{"key", "start_hidden"}, {"value", "True"}}).ok());
  ASSERT_TRUE(call("update_setting", {{"key", "show_menu_bar_icon"}, {"value", "yes"}}).ok());
  ASSERT_TRUE(call("update_setting", {{"key", "theme"}, {"value", ""}}).ok());
  auto s = call("get_settings");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->at("start_hidden"), false);
  EXPECT_EQ(s->at("show_menu_bar_icon"), false);
  EXPECT_EQ(s->at("theme"), "");
}

// With every settings row deleted, get_settings still answers eight keys with their defaults, in
// the fixed order the dump compares. history_limit, one of the nine seeded rows, is not among
// them.
TEST_F(CoreCommandsTest, GetSettingsFillsDefaultsForMissingRows) {
  Status st =
      state->db->with_lock([](sql::Connection& c) { return c.exec("DELETE FROM settings"); });
  ASSERT_TRUE(st.ok()) << st.error();
  auto s = call("get_settings");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->dump(),
            R"({"shortcut":"CmdOrCtrl+B","start_hidden":false,"theme":"dark",)"
            R"("show_menu_bar_icon":true,"tutorial_completed":false,"card_size":"medium",)"
            R"("tab_size":"medium","clip_font_size":"medium"})");
}

// The string "false" is refused with a type error. Telemetry reads true before any write and false
// after the boolean write.
TEST_F(CoreCommandsTest, TelemetryFlagAcceptsOnlyBooleans) {
  EXPECT_EQ(error_of(call("set_telemetry_enabled", {{"enabled", "false"}})),
            "invalid args `enabled` for command `set_telemetry_enabled`: invalid type: string "
            "\"false\", expected a boolean");
  EXPECT_EQ(call("get_telemetry_enabled")->dump(), "true");
  ASSERT_TRUE(call("set_telemetry_enabled", {{"enabled", false}}).ok());
  EXPECT_EQ(call("get_telemetry_enabled")->dump(), "false");
}

// is_screenshot_mode reads the flag at each call, so setting it flips the answer. The flag is
// reset so that later tests see false.
TEST_F(CoreCommandsTest, ScreenshotModeAndVersion) {
  EXPECT_EQ(call("is_screenshot_mode")->dump(), "false");
  screenshot_mode.store(true);
  EXPECT_EQ(call("is_screenshot_mode")->dump(), "true");
  screenshot_mode.store(false);
  EXPECT_EQ(call("get_app_version")->dump(), "\"0.3.1\"");
  EXPECT_TRUE(call("open_accessibility_settings")->is_null());
  EXPECT_TRUE(call("restore_previous_app_focus")->is_null());
}

// js_log prints one line to stdout as [JS:level] msg, with the level as given. A missing msg is an
// argument error that names the key.
TEST_F(CoreCommandsTest, JsLogWritesOneLineWithTheLevelAsGiven) {
  ::testing::internal::CaptureStdout();
  auto r = call("js_log", {{"level", "debug"}, {"msg", "a: b"}});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[JS:debug] a: b\n");
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(error_of(call("js_log", {{"level", "info"}})),
            "invalid args `msg` for command `js_log`: command js_log missing required key msg");
}

// Queries that find nothing answer false, null, 0 or an empty list rather than an error.
TEST_F(CoreCommandsTest, StoreCommandsReportMissingRowsAsNoError) {
  EXPECT_EQ(call("mark_item_synced", {{"id", "nope"}})->dump(), "false");
  EXPECT_EQ(call("adopt_server_id", {{"localId", "same"}, {"serverId", "same"}})->dump(), "false");
  EXPECT_TRUE(call("get_item_by_hash", {{"hash", "h"}})->is_null());
  EXPECT_EQ(call("get_clipboard_count")->dump(), "0");
  EXPECT_EQ(call("get_pinboards")->dump(), "[]");
  EXPECT_EQ(call("delete_synced_pinboard", {{"id", "nope"}})->dump(), "false");
}

// get_clipboard reads the installed system clipboard. Text is returned, while empty text or a
// clipboard holding only image data is rejected. The clipboard is removed at the end so other
// tests do not see it.
TEST_F(CoreCommandsTest, GetClipboardRepliesWithTheTextOrRejects) {
  auto clipboard = std::make_shared<platform::headless::HeadlessClipboard>();
  platform::set_system_clipboard(clipboard);
  clipboard->set_text("copied words");
  EXPECT_EQ(call("get_clipboard")->dump(), R"("copied words")");
  clipboard->set_text("");
  EXPECT_EQ(error_of(call("get_clipboard")), "No text in clipboard");
  clipboard->set_contents({{"image/png", {0x89, 'P', 'N', 'G'}}});
  EXPECT_EQ(error_of(call("get_clipboard")), "No text in clipboard");
  platform::set_system_clipboard(nullptr);
}

// Once the lock is poisoned through with_lock, reads and writes reached through the dispatcher
// both reject with kPoisonedLockError.
TEST_F(CoreCommandsTest, ABrokenDatabaseLockRejectsWithTheLockError) {
  EXPECT_THROW(
      state->db->with_lock([](sql::Connection&) -> Status { throw std::runtime_error("inside"); }),
      std::runtime_error);
  EXPECT_EQ(error_of(call("get_settings")), kPoisonedLockError);
  EXPECT_EQ(error_of(call("mark_tutorial_completed")), kPoisonedLockError);
}

}  // namespace
}  // namespace tandrell::testing
