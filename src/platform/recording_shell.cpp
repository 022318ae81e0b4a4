// The recording tray icons, shortcut service and launch-at-login switch
// declared beside their interfaces (platform/tray.h, platform/global_shortcut.h,
// platform/launch_at_login.h).
#include <fmt/format.h>

#include <algorithm>

#include "platform/global_shortcut.h"
#include "platform/launch_at_login.h"
#include "platform/tray.h"

namespace tandrell::platform {

// A taken id makes register_shortcut fail, as if another application held the combination;
// clearing the mark lets it register again.
void RecordingShortcutService::set_taken(const ParsedShortcut& shortcut, bool taken) {
  std::lock_guard lock(mutex_);
  if (taken) {
    taken_.insert(shortcut.shortcut_id);
  } else {
    taken_.erase(shortcut.shortcut_id);
  }
}

// Returns a copy made under the lock, so the caller reads a snapshot while other threads keep
// registering.
std::vector<ParsedShortcut> RecordingShortcutService::registered() const {
  std::lock_guard lock(mutex_);
  return registered_;
}

std::vector<std::string> RecordingShortcutService::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool RecordingShortcutService::press(const ParsedShortcut& shortcut, ShortcutState state,
                                     std::uint32_t event_time) {
  // The handler is copied under the lock and called after the lock is released, so it runs without
  // mutex_ held and may call back into this service.
  ShortcutHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (std::find(registered_.begin(), registered_.end(), shortcut) == registered_.end()) {
      // An unregistered shortcut returns false and its handler is not called.
      return false;
    }
    handler = handler_;
  }
  if (handler) handler(shortcut, state, event_time);
  return true;
}

Status RecordingShortcutService::unregister_all() {
  std::lock_guard lock(mutex_);
  // The call is recorded before the error check, so a failed unregister_all still shows in
  // calls(); with unregister_error_ set, registered_ is kept.
  calls_.push_back("unregister_all");
  if (!unregister_error_.empty()) return make_error(unregister_error_);
  registered_.clear();
  return {};
}

Status RecordingShortcutService::register_shortcut(const ParsedShortcut& shortcut) {
  std::lock_guard lock(mutex_);
  // The attempt is logged before the taken check, so refused registrations also appear; id 0x1f is
  // logged as "register 0x1f".
  calls_.push_back(fmt::format("register {:#x}", shortcut.shortcut_id));
  if (taken_.count(shortcut.shortcut_id) != 0) {
    return make_error("the key combination is already taken by another application");
  }
  // Registering the same shortcut twice keeps a single copy in registered_.
  if (std::find(registered_.begin(), registered_.end(), shortcut) == registered_.end()) {
    registered_.push_back(shortcut);
  }
  return {};
}

// A non-empty error makes set_visible fail; an empty string lets it succeed again.
void RecordingTrayIcon::fail_visibility(std::string error) {
  std::lock_guard lock(mutex_);
  visibility_error_ = std::move(error);
}

std::vector<std::string> RecordingTrayIcon::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Delivers one event carrying this icon's id straight to the handler, on the calling thread;
// without a handler nothing happens.
void RecordingTrayIcon::click(TrayButton button, TrayButtonState state, TrayEventKind kind) {
  if (!options_.on_icon_event) return;
  TrayIconEvent ev;
  ev.id = options_.id;
  ev.kind = kind;
  ev.button = button;
  ev.state = state;
  options_.on_icon_event(ev);
}

void RecordingTrayIcon::choose(const std::string& menu_id) {
  if (options_.on_menu_event) options_.on_menu_event(menu_id);
}

Status RecordingTrayIcon::set_visible(bool visible) {
  std::lock_guard lock(mutex_);
  // A failing call is not recorded in calls_ and leaves visible_ unchanged.
  if (!visibility_error_.empty()) return make_error(visibility_error_);
  calls_.push_back(visible ? "show" : "hide");
  visible_ = visible;
  return {};
}

Result<bool> RecordingTrayIcon::is_visible() {
  std::lock_guard lock(mutex_);
  return visible_;
}

Result<std::shared_ptr<TrayIcon>> RecordingTrayIcons::create(const TrayIconOptions& options) {
  // A non-empty build_error_ makes every create fail.
  if (!build_error_.empty()) return make_error(build_error_);
  return std::shared_ptr<TrayIcon>(std::make_shared<RecordingTrayIcon>(options));
}

}  // namespace tandrell::platform

namespace tandrell::platform {

// A non-empty error makes is_enabled, enable and disable fail and leaves enabled_ unchanged; an
// empty string clears the failure.
void RecordingLaunchAtLogin::fail(std::string error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

Result<bool> RecordingLaunchAtLogin::is_enabled() {
  std::lock_guard lock(mutex_);
  if (!error_.empty()) return make_error(error_);
  return enabled_;
}

Status RecordingLaunchAtLogin::enable() {
  std::lock_guard lock(mutex_);
  if (!error_.empty()) return make_error(error_);
  enabled_ = true;
  return {};
}

Status RecordingLaunchAtLogin::disable() {
  std::lock_guard lock(mutex_);
  if (!error_.empty()) return make_error(error_);
  enabled_ = false;
  return {};
}

}  // namespace tandrell::platform
