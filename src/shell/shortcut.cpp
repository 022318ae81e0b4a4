/*
 * Parses shortcut text such as "Ctrl+Shift+V" into a modifier bitmask and one key code, and
 * applies it through the global shortcut service. parse_shortcut splits the text on '+', trims
 * each piece, and tries it first as a modifier word, then in the key table. update_global_shortcut
 * unregisters every shortcut and registers the new one, storing the text only after registration
 * succeeds and putting the previous shortcut back when it fails. set_menu_bar_icon_visible stores
 * the switch before touching the tray, so the setting is kept even when no tray exists.
 */
#include "shell/shortcut.h"

#include <array>
#include <unordered_map>

#include "common/text.h"
#include "platform/tray.h"

namespace tandrell::shell {
namespace {

using platform::kModAlt;
using platform::kModControl;
using platform::kModShift;
using platform::kModSuper;

// A return of 0 means the word is no modifier and parse_shortcut tries it as a key; "CmdOrCtrl"
// maps to Control, and repeated words simply set the same bit again.
std::uint32_t modifier_bit(std::string_view word) {
  if (word == "Alt" || word == "Option") return kModAlt;
  if (word == "Ctrl" || word == "Control" || word == "CmdOrCtrl") return kModControl;
  if (word == "Shift") return kModShift;
  if (word == "Cmd" || word == "Meta" || word == "Super") return kModSuper;
  return 0;
}

// Key names (case-sensitive, whole piece) and their codes.
const std::unordered_map<std::string, std::uint8_t>& key_table() {
  // Filled once on first use; several names share a code, such as "Down" and "ArrowDown".
  static const auto* table = [] {
    auto* t = new std::unordered_map<std::string, std::uint8_t>{
        {"Backquote", 0},   {"Backslash", 1},  {"BracketLeft", 2}, {"BracketRight", 3},
        {"Comma", 4},       {"Equal", 15},     {"Minus", 45},      {"Period", 46},
        {"Quote", 47},      {"Semicolon", 48}, {"Slash", 49},      {"Backspace", 52},
        {"Enter", 57},      {"Space", 62},     {"Tab", 63},        {"Delete", 72},
        {"ArrowDown", 79},  {"Down", 79},      {"ArrowLeft", 80},  {"Left", 80},
        {"ArrowRight", 81}, {"Right", 81},     {"ArrowUp", 82},    {"Up", 82},
        {"Escape", 114},
    };
    // Digits 0 to 9 get codes 5 to 14, so "7" and "Digit7" both map to 12.
    for (int d = 0; d < 10; ++d) {
      const auto code = static_cast<std::uint8_t>(5 + d);
      (*t)[std::to_string(d)] = code;
      (*t)["Digit" + std::to_string(d)] = code;
    }
    // Letters A to Z get codes 19 to 44, uppercase only, so "b" is an unknown key.
    for (int i = 0; i < 26; ++i) {
      const auto code = static_cast<std::uint8_t>(19 + i);
      const std::string letter(1, static_cast<char>('A' + i));
      (*t)[letter] = code;
      (*t)["Key" + letter] = code;
    }
    // F1 to F12 get codes 160 to 171.
    for (int f = 1; f <= 12; ++f)
      (*t)["F" + std::to_string(f)] = static_cast<std::uint8_t>(159 + f);
    return t;
  }();
  return *table;
}

}  // namespace

ParsedShortcut default_shortcut() {
  // 20 is the table's code for "B", so this is what "CmdOrCtrl+B" parses to.
  return ParsedShortcut{kModControl, 20, platform::shortcut_id_of(kModControl, 20)};
}

Result<ParsedShortcut> parse_shortcut(std::string_view text) {
  if (text.empty()) return make_error("Empty shortcut string");
  std::uint32_t modifiers = 0;
  std::optional<std::uint8_t> key;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = text.find('+', start);
    // A missing '+' makes the length npos, which takes the rest of the text. A trailing '+' leaves
    // an empty last piece, so "Ctrl+" fails as an unknown key.
    const std::string_view piece =
        trim_unicode(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (const std::uint32_t bit = modifier_bit(piece); bit != 0) {
      modifiers |= bit;
    } else if (key) {
      return make_error("Multiple keys specified: " + std::string(piece));
    } else {
      const auto& table = key_table();
      auto it = table.find(std::string(piece));
      if (it == table.end()) return make_error("Unknown key: " + std::string(piece));
      key = it->second;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // The key check comes first: "Shift" alone reports no key, and "B" alone reports the missing
  // modifier.
  if (!key) return make_error("No key specified in shortcut");
  if (modifiers == 0)
    return make_error("At least one modifier (Ctrl, Shift, Alt, Cmd) is required");
  return ParsedShortcut{modifiers, *key, platform::shortcut_id_of(modifiers, *key)};
}

Status update_global_shortcut(AppState& state, const std::string& shortcut) {
  auto parsed = parse_shortcut(shortcut);
  if (!parsed.ok()) return parsed.take_error();
  auto stored = state.db->read_setting("shortcut");
  if (!stored.ok()) return stored.take_error();
  // Read before anything is unregistered; a shortcut never stored falls back to the default text.
  const std::string previous = stored->value_or(std::string(kDefaultShortcut));

  platform::GlobalShortcutService* service = state.shortcuts.get();
  if (service == nullptr)
    return make_error("Failed to unregister shortcuts: no global shortcut service");
  // When unregistering fails, the new shortcut is not tried and the stored text stays unchanged.
  if (Status s = service->unregister_all(); !s.ok()) {
    return make_error("Failed to unregister shortcuts: " + s.error());
  }
  Status registered = service->register_shortcut(*parsed);
  // The text is stored as it arrived, untrimmed, and parse_shortcut accepts it again on a later
  // read.
  if (registered.ok()) return state.db->update_setting("shortcut", shortcut);

  // Put the previous shortcut back, so the user keeps a working one.
  if (auto old = parse_shortcut(previous); old.ok()) (void)service->register_shortcut(*old);
  return make_error("Failed to register shortcut: " + registered.error());
}

Status set_menu_bar_icon_visible(AppState& state, bool visible) {
  if (Status s = state.db->update_setting("show_menu_bar_icon", visible ? "true" : "false");
      !s.ok()) {
    return s;
  }
  // With no tray registry, or no tray named "main-tray", the stored setting alone counts as
  // success.
  if (!state.trays) return {};
  auto tray = state.trays->by_id(kMainTrayId);
  if (!tray) return {};
  if (Status s = tray->set_visible(visible); !s.ok()) {
    return make_error("Failed to set tray visibility: " + s.error());
  }
  return {};
}

}  // namespace tandrell::shell
