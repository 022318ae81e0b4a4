// A GTK3 top-level window built from the embedded window record. Every
// operation runs on the main thread (callers elsewhere wait for it); sizes
// cross the interface in physical pixels and GTK gets logical ones.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tandrell::platform::gtk {

struct FocusSignals;
struct KeySignals;

class GtkMainWindow final : public Window {
 public:
  // Main thread only. The window is realized (it has its X window) and
  // stays hidden unless the options ask for it to be shown.
  static std::shared_ptr<GtkMainWindow> create(const WindowOptions& options);
  ~GtkMainWindow() override;

  GtkWidget* widget() const { return window_; }
  // Called on the main thread with true / false as the focus comes and goes.
  void on_focus_changed(std::function<void(bool)> callback);

  std::string label() const override { return label_; }
  Status show() override;
  Status hide() override;
  Status hide_after_focus_loss() override;
  Status map_unseen() override;
  Result<bool> is_visible() override;
  Status set_always_on_top(bool on_top) override;
  Status set_size(PhysicalSize size) override;
  Status set_position(PhysicalPoint position) override;
  Status set_focus() override;
  Status set_focus_for_event(std::uint32_t event_time) override;
  bool has_native_handle() override;
  std::optional<FrameBorders> frame_borders() override;
  Status set_outer_bounds(OuterBounds bounds) override;
  std::optional<PhysicalPoint> cursor_position() override;
  std::optional<MonitorRect> monitor_from_point(PhysicalPoint point) override;

 private:
  friend struct FocusSignals;
  friend struct KeySignals;
  GtkMainWindow(std::string label, GtkWidget* window);
  int scale() const;
  void replay_modifiers_held_at_hide();
  bool shown() const;
  void reveal();
  void hide_now();
  bool holds_keyboard() const;

  std::string label_;
  GtkWidget* window_ = nullptr;
  std::function<void(bool)> focus_callback_;
  // Modifier keys pressed in the window and not yet released there, by
  // hardware key code: the press as it arrived. Main thread.
  std::map<guint16, GdkEvent*> held_modifiers_;
  // Those still held when the window was hidden, pressed and released again
  // when it is next mapped.
  std::vector<GdkEvent*> replay_on_map_;
  // Mapped by map_unseen with an empty shape; main thread only.
  bool unseen_ = false;
  // The focus went out of the window since it was last shown; main thread.
  bool lost_focus_since_shown_ = false;
  // The X request serial of the last showing, and that of the last X event
  // of the window; main thread.
  unsigned long shown_serial_ = 0;
  unsigned long last_x_serial_ = 0;
  // The last X event of the window was a loss of the focus to a keyboard
  // grab starting (a menu's, or a shortcut's key going down); main thread.
  bool focus_taken_by_grab_ = false;
  bool focus_on_map_ = true;
};

}  // namespace tandrell::platform::gtk
