// System-wide keyboard shortcuts: a combination registered here reaches the
// handler given when the service was made, from whatever application has the
// keyboard focus. The Linux service grabs the keys on the X root window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/result.h"

namespace tandrell::platform {

// Modifier bits of a shortcut.
inline constexpr std::uint32_t kModAlt = 0x1;
inline constexpr std::uint32_t kModControl = 0x8;
inline constexpr std::uint32_t kModShift = 0x200;
inline constexpr std::uint32_t kModSuper = 0x2000;

// One combination: modifier bits, the key's code (the order of the W3C
// KeyboardEvent code values) and the id derived from both.
struct ParsedShortcut {
  std::uint32_t modifiers = 0;
  std::uint8_t key_code = 0;
  std::uint32_t shortcut_id = 0;

  bool operator==(const ParsedShortcut&) const = default;
  auto operator<=>(const ParsedShortcut&) const = default;
};

inline std::uint32_t shortcut_id_of(std::uint32_t modifiers, std::uint8_t key_code) {
  return (modifiers << 16) | key_code;
}

enum class ShortcutState { Pressed, Released };

// Runs on the main thread. `event_time` is the X server time of the key
// event (0 where there is none); showing a window with it lets the window
// manager hand that window the focus.
using ShortcutHandler = std::function<void(const ParsedShortcut& shortcut, ShortcutState state,
                                           std::uint32_t event_time)>;

class GlobalShortcutService {
 public:
  virtual ~GlobalShortcutService() = default;
  // Removes every combination registered through this service.
  virtual Status unregister_all() = 0;
  // Fails when another application holds the combination already.
  virtual Status register_shortcut(const ParsedShortcut& shortcut) = 0;
};

// A service without a keyboard: tests mark combinations as taken by "another
// application" and press registered ones themselves.
class RecordingShortcutService final : public GlobalShortcutService {
 public:
  explicit RecordingShortcutService(ShortcutHandler handler = {}) : handler_(std::move(handler)) {}

  void set_taken(const ParsedShortcut& shortcut, bool taken = true);
  void fail_unregister(std::string error) { unregister_error_ = std::move(error); }
  std::vector<ParsedShortcut> registered() const;
  // Every register and unregister call in order: "register 0x80014", "unregister_all".
  std::vector<std::string> calls() const;
  // Delivers a press or release when the combination is registered.
  bool press(const ParsedShortcut& shortcut, ShortcutState state = ShortcutState::Pressed,
             std::uint32_t event_time = 0);

  Status unregister_all() override;
  Status register_shortcut(const ParsedShortcut& shortcut) override;

 private:
  mutable std::mutex mutex_;
  ShortcutHandler handler_;
  std::set<std::uint32_t> taken_;
  std::vector<ParsedShortcut> registered_;
  std::vector<std::string> calls_;
  std::string unregister_error_;
};

// Grabs on the default display of GTK (call after GTK is initialised);
// `handler` runs on the main thread. Null without an X display.
std::shared_ptr<GlobalShortcutService> make_x11_global_shortcuts(ShortcutHandler handler);

}  // namespace tandrell::platform
