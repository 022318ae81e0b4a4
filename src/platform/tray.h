// Tray icons with their menus. Icons are kept by id for the life of the
// process, so commands can show or hide an icon that set-up built.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tandrell::platform {

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

enum class TrayEventKind { Click, DoubleClick };
enum class TrayButton { Left, Right, Middle };
enum class TrayButtonState { Pressed, Released };

struct TrayIconEvent {
  std::string id;  // the icon's id
  TrayEventKind kind = TrayEventKind::Click;
  TrayButton button = TrayButton::Left;
  TrayButtonState state = TrayButtonState::Released;
  std::int32_t x = 0;  // pointer position on the screen
  std::int32_t y = 0;
};

struct TrayIconOptions {
  std::string id;
  // 8-bit RGBA rows.
  std::vector<std::uint8_t> icon_rgba;
  std::uint32_t icon_width = 0;
  std::uint32_t icon_height = 0;
  std::string tooltip;
  // Opens on a right click; a left click is the icon's own (it would
  // otherwise both act and open the menu, whose closing eats the next click).
  std::vector<TrayMenuItem> menu;
  // Both run on the main thread.
  std::function<void(const TrayIconEvent&)> on_icon_event;
  std::function<void(const std::string& menu_id)> on_menu_event;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual std::string id() const = 0;
  virtual Status set_visible(bool visible) = 0;
  virtual Result<bool> is_visible() = 0;
};

// Builds icons and keeps them by id (a new icon replaces an older one of the
// same id in the lookup).
class TrayIcons {
 public:
  virtual ~TrayIcons() = default;

  Result<std::shared_ptr<TrayIcon>> build(const TrayIconOptions& options) {
    if (options.id.empty()) return make_error("a tray icon needs an id");
    auto made = create(options);
    if (!made.ok()) return made;
    std::lock_guard lock(mutex_);
    icons_[options.id] = made.value();
    return made;
  }
  std::shared_ptr<TrayIcon> by_id(std::string_view id) const {
    std::lock_guard lock(mutex_);
    auto it = icons_.find(id);
    return it == icons_.end() ? nullptr : it->second;
  }

 protected:
  virtual Result<std::shared_ptr<TrayIcon>> create(const TrayIconOptions& options) = 0;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<TrayIcon>, std::less<>> icons_;
};

// Icons that only remember what they were asked, for tests: click() and
// choose() play the user.
class RecordingTrayIcon final : public TrayIcon {
 public:
  explicit RecordingTrayIcon(TrayIconOptions options) : options_(std::move(options)) {}

  const TrayIconOptions& options() const { return options_; }
  void fail_visibility(std::string error);
  // Every visibility change in order: "show", "hide".
  std::vector<std::string> calls() const;
  void click(TrayButton button, TrayButtonState state, TrayEventKind kind = TrayEventKind::Click);
  void choose(const std::string& menu_id);

  std::string id() const override { return options_.id; }
  Status set_visible(bool visible) override;
  Result<bool> is_visible() override;

 private:
  TrayIconOptions options_;
  mutable std::mutex mutex_;
  bool visible_ = true;
  std::string visibility_error_;
  std::vector<std::string> calls_;
};

class RecordingTrayIcons final : public TrayIcons {
 public:
  void fail_build(std::string error) { build_error_ = std::move(error); }
  std::shared_ptr<RecordingTrayIcon> recorded(std::string_view id) const {
    return std::dynamic_pointer_cast<RecordingTrayIcon>(by_id(id));
  }

 protected:
  Result<std::shared_ptr<TrayIcon>> create(const TrayIconOptions& options) override;

 private:
  std::string build_error_;
};

// GtkStatusIcon in the system tray (XEmbed); call on the main thread after
// GTK is initialised.
std::shared_ptr<TrayIcons> make_gtk_tray_icons();

}  // namespace tandrell::platform
