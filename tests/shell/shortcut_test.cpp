// The shortcut text, the command that replaces the registered shortcut and
// the tray switch, against a real database and recording platform pieces.
#include "shell/shortcut.h"

#include <gtest/gtest.h>

#include <future>

#include "database/db_fixture.h"
#include "ipc/command_table.h"
#include "platform/global_shortcut.h"
#include "platform/tray.h"
#include "shell/setup_commands.h"

namespace tandrell::shell {
namespace {

using platform::kModAlt;
using platform::kModControl;
using platform::kModShift;
using platform::kModSuper;

// One expected parse: the modifier bits and the key code that the text must give.
struct ParseCase {
  std::string text;
  std::uint32_t modifiers;
  int key_code;
};

TEST(ParseShortcut, AcceptsEveryWayOfNamingACombination) {
  // Modifiers and key may come in any order and with tabs, spaces, no-break spaces or ideographic
  // spaces around the parts. A repeated modifier counts once, the "Key", "Digit" and "Arrow" names
  // equal the plain ones, and CmdOrCtrl gives the Control bit.
  const std::vector<ParseCase> cases = {
      {"CmdOrCtrl+B", kModControl, 20},
      {"Ctrl+B", kModControl, 20},
      {"Control+KeyB", kModControl, 20},
      {"B+Ctrl", kModControl, 20},
      {" Ctrl + B ", kModControl, 20},
      {"Ctrl\t+\u00A0B\u3000", kModControl, 20},
      {"Ctrl+Shift+V", kModControl | kModShift, 40},
      {"Alt+F4", kModAlt, 163},
      {"Cmd+Up", kModSuper, 82},
      {"Meta+ArrowUp", kModSuper, 82},
      {"Super+Shift+Option+Backquote", kModSuper | kModShift | kModAlt, 0},
      {"Ctrl+A+Shift", kModControl | kModShift, 19},
      {"Ctrl+Ctrl+Z", kModControl, 44},
      {"Ctrl+KeyZ", kModControl, 44},
      {"Ctrl+0", kModControl, 5},
      {"Ctrl+Digit9", kModControl, 14},
      {"Ctrl+9", kModControl, 14},
      {"Ctrl+Backslash", kModControl, 1},
      {"Ctrl+BracketLeft", kModControl, 2},
      {"Ctrl+BracketRight", kModControl, 3},
      {"Ctrl+Comma", kModControl, 4},
      {"Ctrl+Equal", kModControl, 15},
      {"Ctrl+Minus", kModControl, 45},
      {"Ctrl+Period", kModControl, 46},
      {"Ctrl+Quote", kModControl, 47},
      {"Ctrl+Semicolon", kModControl, 48},
      {"Ctrl+Slash", kModControl, 49},
      {"Ctrl+Backspace", kModControl, 52},
      {"Ctrl+Enter", kModControl, 57},
      {"Ctrl+Space", kModControl, 62},
      {"Ctrl+Tab", kModControl, 63},
      {"Ctrl+Delete", kModControl, 72},
      {"Ctrl+Down", kModControl, 79},
      {"Ctrl+ArrowLeft", kModControl, 80},
      {"Ctrl+Right", kModControl, 81},
      {"Ctrl+Escape", kModControl, 114},
      {"Ctrl+F1", kModControl, 160},
      {"Ctrl+F12", kModControl, 171},
  };
  for (const auto& c : cases) {
    auto r = parse_shortcut(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(r->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(r->key_code, c.key_code) << c.text;
    // The id packs the modifier bits above bit 16 and the key code below it.
    EXPECT_EQ(r->shortcut_id, (c.modifiers << 16) | static_cast<std::uint32_t>(c.key_code))
        << c.text;
  }
  // Worked values: B is key 20 (0x14), and the id 0x80014 puts 0x8 in the modifier half for
  // Control. F4 is 163 (0xA3) with Alt as 0x1, giving 0x100A3.
  EXPECT_EQ(parse_shortcut("CmdOrCtrl+B")->shortcut_id, 0x80014u);
  EXPECT_EQ(parse_shortcut("Alt+F4")->shortcut_id, 0x100A3u);
  // The default shortcut is exactly the parse of CmdOrCtrl+B.
  EXPECT_EQ(*parse_shortcut("CmdOrCtrl+B"), default_shortcut());
}

TEST(ParseShortcut, RefusesWithTheParsersOwnWords) {
  // Names are case-sensitive, and each error carries the trimmed token that failed. Empty tokens
  // from a doubled or trailing plus report an empty name. Any token after the key, valid or not,
  // counts as a second key. A blank string is not the empty case: it fails as an unknown empty
  // key.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Empty shortcut string"},
      {"   ", "Unknown key: "},
      {"ctrl+b", "Unknown key: ctrl"},
      {"Ctrl+b", "Unknown key: b"},
      {"B", "At least one modifier (Ctrl, Shift, Alt, Cmd) is required"},
      {"Ctrl", "No key specified in shortcut"},
      {"Ctrl+Shift", "No key specified in shortcut"},
      {"Ctrl+A+B", "Multiple keys specified: B"},
      {"Ctrl+A+Foo", "Multiple keys specified: Foo"},
      {"Ctrl+", "Unknown key: "},
      {"Ctrl++", "Unknown key: "},
      {"Ctrl++B", "Unknown key: "},
      {"Ctrl+B+", "Multiple keys specified: "},
      {"Ctrl+B+ Foo ", "Multiple keys specified: Foo"},
      {"Ctrl+Plus", "Unknown key: Plus"},
      {"Ctrl+Home", "Unknown key: Home"},
      {"Ctrl+Esc", "Unknown key: Esc"},
      {"Ctrl+Return", "Unknown key: Return"},
      {"Ctrl+F13", "Unknown key: F13"},
      {"Ctrl+Numpad1", "Unknown key: Numpad1"},
      {"Ctrl+,", "Unknown key: ,"},
      {"Ctrl+keyb", "Unknown key: keyb"},
      {"CTRL+B", "Unknown key: CTRL"},
      {"Ctrl+Cmdorctrl+B", "Unknown key: Cmdorctrl"},
  };
  for (const auto& [text, error] : cases) {
    auto r = parse_shortcut(text);
    ASSERT_FALSE(r.ok()) << "'" << text << "' parsed";
    EXPECT_EQ(r.error(), error) << "'" << text << "'";
  }
}

// Wires a real database and recording shortcut and tray services into one AppState, the way the
// commands receive them.
class ShortcutCommandTest : public testing::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    state.db = db;
    state.shortcuts = service;
    state.trays = trays;
    // What set-up leaves behind: Control+B registered, the tray icon built.
    ASSERT_TRUE(service->register_shortcut(default_shortcut()).ok());
    platform::TrayIconOptions o;
    o.id = std::string(kMainTrayId);
    // Builds the main tray icon under its fixed id so that the tray tests can fetch its recording.
    ASSERT_TRUE(trays->build(o).ok());
  }
  std::string setting(const std::string& key) { return db->read_setting(key)->value_or("<none>"); }
  // The shortcut ids the recording service holds at the moment, in its order.
  std::vector<std::uint32_t> registered_ids() {
    std::vector<std::uint32_t> ids;
    for (const auto& s : service->registered()) ids.push_back(s.shortcut_id);
    return ids;
  }

  std::shared_ptr<platform::RecordingShortcutService> service =
      std::make_shared<platform::RecordingShortcutService>();
  std::shared_ptr<platform::RecordingTrayIcons> trays =
      std::make_shared<platform::RecordingTrayIcons>();
  AppState state;
};

TEST_F(ShortcutCommandTest, RegistersTheNewShortcutAndStoresTheTextAsItArrived) {
  // The padded text registers Control+Shift+V, id 0x2080028 (modifiers 0x208, key 40 = 0x28), and
  // is stored exactly as typed, spaces included.
  ASSERT_TRUE(update_global_shortcut(state, " Ctrl + Shift + V").ok());
  EXPECT_EQ(registered_ids(), std::vector<std::uint32_t>{0x2080028});
  EXPECT_EQ(setting("shortcut"), " Ctrl + Shift + V");
  EXPECT_EQ(service->calls().back(), "register 0x2080028");

  // The combination that is registered already: unregistered first, so it succeeds.
  ASSERT_TRUE(update_global_shortcut(state, "Control+Shift+KeyV").ok());
  // A different spelling of the same combination still ends with one registration, and the stored
  // text follows the latest spelling.
  EXPECT_EQ(registered_ids(), std::vector<std::uint32_t>{0x2080028});
  EXPECT_EQ(setting("shortcut"), "Control+Shift+KeyV");
}

TEST_F(ShortcutCommandTest, ATakenCombinationPutsThePreviousShortcutBack) {
  // The rollback registers what the setting holds, not what was registered. Control+B was active,
  // yet after the failure Alt+F4 (0x100A3) is the one registered.
  ASSERT_TRUE(db->update_setting("shortcut", "Alt+F4").ok());
  // The recording service refuses to register this combination as taken.
  service->set_taken(*parse_shortcut("Ctrl+Shift+V"));
  Status s = update_global_shortcut(state, "Ctrl+Shift+V");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(
      s.error(),
      "Failed to register shortcut: the key combination is already taken by another application");
  EXPECT_EQ(registered_ids(), std::vector<std::uint32_t>{0x100A3});
  EXPECT_EQ(setting("shortcut"), "Alt+F4");

  // A previous text that no longer parses leaves nothing registered.
  ASSERT_TRUE(db->update_setting("shortcut", "B").ok());
  s = update_global_shortcut(state, "Ctrl+Shift+V");
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(service->registered().empty());
  EXPECT_EQ(setting("shortcut"), "B");
}

TEST_F(ShortcutCommandTest, FailuresBeforeRegisteringChangeNothing) {
  // A text that does not parse: the parser's words, nothing touched.
  const auto calls_before = service->calls().size();
  Status s = update_global_shortcut(state, "Ctrl+b");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Unknown key: b");
  // Parsing happens before any call to the shortcut service.
  EXPECT_EQ(service->calls().size(), calls_before);

  // The service refuses to unregister.
  service->fail_unregister("grab table locked");
  s = update_global_shortcut(state, "Ctrl+Shift+V");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Failed to unregister shortcuts: grab table locked");
  // Nothing was unregistered, so the set-up Control+B (0x80014) stays registered and the setting
  // still reads CmdOrCtrl+B.
  EXPECT_EQ(registered_ids(), std::vector<std::uint32_t>{0x80014});
  EXPECT_EQ(setting("shortcut"), "CmdOrCtrl+B");
}

TEST_F(ShortcutCommandTest, AFailedReadOrWriteOfTheSettingIsTheReply) {
  // The trigger fails only inserts of the shortcut key, so the registration goes through and the
  // write after it fails.
  exec(
      "CREATE TRIGGER no_shortcut BEFORE INSERT ON settings WHEN NEW.key = 'shortcut' "
      "BEGIN SELECT RAISE(FAIL, 'settings are read-only'); END");
  Status s = update_global_shortcut(state, "Ctrl+Shift+V");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Failed to set setting: settings are read-only");
  // The new shortcut stays registered; the setting keeps its text.
  EXPECT_EQ(registered_ids(), std::vector<std::uint32_t>{0x2080028});
  EXPECT_EQ(setting("shortcut"), "CmdOrCtrl+B");

  // With the settings table renamed, reading the previous text fails and the registration is left
  // as it was, so the read comes before the service is touched.
  exec("ALTER TABLE settings RENAME TO settings_gone");
  s = update_global_shortcut(state, "Alt+F4");
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().starts_with("Failed to get setting: ")) << s.error();
  EXPECT_EQ(registered_ids(), std::vector<std::uint32_t>{0x2080028});
}

TEST_F(ShortcutCommandTest, AMissingSettingCountsAsTheDefault) {
  // With no stored text, the rollback after the taken Alt+F4 registers the default Control+B, and
  // no row is written.
  exec("DELETE FROM settings WHERE key = 'shortcut'");
  service->set_taken(*parse_shortcut("Alt+F4"));
  ASSERT_FALSE(update_global_shortcut(state, "Alt+F4").ok());
  EXPECT_EQ(registered_ids(), std::vector<std::uint32_t>{0x80014});
  EXPECT_EQ(setting("shortcut"), "<none>");
}

TEST_F(ShortcutCommandTest, TheTraySwitchIsStoredAndApplied) {
  // The recording of the main tray icon built in SetUp.
  auto tray = trays->recorded(kMainTrayId);
  ASSERT_TRUE(set_menu_bar_icon_visible(state, false).ok());
  EXPECT_EQ(setting("show_menu_bar_icon"), "false");
  EXPECT_FALSE(*tray->is_visible());
  // Each call writes and applies again even when the value is unchanged, so the tray sees two
  // hides.
  ASSERT_TRUE(set_menu_bar_icon_visible(state, false).ok());
  ASSERT_TRUE(set_menu_bar_icon_visible(state, true).ok());
  EXPECT_EQ(setting("show_menu_bar_icon"), "true");
  EXPECT_EQ(tray->calls(), (std::vector<std::string>{"hide", "hide", "show"}));

  // The setting is stored before the tray is told, so a tray failure still leaves "false" written.
  tray->fail_visibility("no tray host");
  Status s = set_menu_bar_icon_visible(state, false);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Failed to set tray visibility: no tray host");
  EXPECT_EQ(setting("show_menu_bar_icon"), "false");
}

TEST_F(ShortcutCommandTest, TheTraySwitchWithoutATrayIconOnlyStores) {
  // A state with no tray service, and then one whose tray service has no main icon, both only
  // store the value.
  AppState bare;
  bare.db = db;
  ASSERT_TRUE(set_menu_bar_icon_visible(bare, false).ok());
  EXPECT_EQ(setting("show_menu_bar_icon"), "false");
  bare.trays = std::make_shared<platform::RecordingTrayIcons>();
  ASSERT_TRUE(set_menu_bar_icon_visible(bare, true).ok());
  EXPECT_EQ(setting("show_menu_bar_icon"), "true");
}

TEST_F(ShortcutCommandTest, AFailedWriteLeavesTheTrayIconAlone) {
  // A trigger that fails every settings insert shows that the write comes first and that a failed
  // write stops before the tray.
  exec(
      "CREATE TRIGGER no_write BEFORE INSERT ON settings "
      "BEGIN SELECT RAISE(FAIL, 'disk full'); END");
  Status s = set_menu_bar_icon_visible(state, false);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Failed to set setting: disk full");
  EXPECT_TRUE(trays->recorded(kMainTrayId)->calls().empty());
}

TEST_F(ShortcutCommandTest, TheCommandsAnswerThroughTheDispatcher) {
  // Runs the commands through the registered command table and the dispatcher, the way a window
  // message arrives.
  auto table = std::make_shared<ipc::CommandTable>();
  register_setup_commands(*table);
  auto shared = std::make_shared<AppState>(state);
  ipc::Dispatcher dispatcher(shared, table);
  auto call = [&](const std::string& name, const std::string& args) {
    // The reply comes through a callback, so a promise turns it into a value the test waits on for
    // up to ten seconds.
    std::promise<Result<Json>> p;
    auto f = p.get_future();
    dispatcher.handle_message(name, args, [&p](Result<Json> r) { p.set_value(std::move(r)); });
    EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return f.get();
  };
  auto r = call("update_global_shortcut", R"({"shortcut":"Ctrl+Alt+F5"})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->is_null());
  r = call("update_global_shortcut", R"({"shortcut":"B"})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "At least one modifier (Ctrl, Shift, Alt, Cmd) is required");
  r = call("set_menu_bar_icon_visible", R"({"visible":false})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->is_null());
  // A string where a bool is expected fails argument decoding, with an error naming both the
  // argument and the command.
  r = call("set_menu_bar_icon_visible", R"({"visible":"no"})");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(
      r.error().starts_with("invalid args `visible` for command `set_menu_bar_icon_visible`"))
      << r.error();
  // The seeding command, reached through the dispatcher, fills the empty history with the two
  // tutorial cards.
  r = call("seed_tutorial_data", "{}");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*db->get_clipboard_count(), 2);
  // No service address in this build: the heartbeat replies null and sends nothing.
  r = call("send_telemetry_heartbeat", "{}");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->is_null());
}

}  // namespace
}  // namespace tandrell::shell
