// Tray icons as GtkStatusIcon, embedded by any XEmbed tray host. The widget is
// deprecated in GTK 3 but is the one tray API that needs no session bus and
// reports where the icon sits. Clicks are reported on press and on release;
// the menu opens on the release of the right button only.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include "common/log.h"
#include "platform/linux/gtk_tray.h"
#include "platform/linux/main_thread.h"

// Silences warnings about GtkStatusIcon and gtk_menu_popup, both deprecated, down to the matching
// end at the bottom.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace tandrell::platform {
namespace {

class GtkTrayIcon final : public TrayIcon {
 public:
  explicit GtkTrayIcon(TrayIconOptions options) : options_(std::move(options)) {}

  // May run on any thread, so the widgets are copied out and released on the main thread; the task
  // does not touch this, which is gone by then.
  ~GtkTrayIcon() override {
    GtkStatusIcon* icon = icon_;
    GtkWidget* menu = menu_;
    gtk::post_to_main([icon, menu]() {
      if (icon != nullptr) g_object_unref(icon);
      if (menu != nullptr) gtk_widget_destroy(menu);
    });
  }

  // Main thread.
  Status build() {
    const auto& o = options_;
    // Example: a 16x16 icon needs exactly 1024 bytes; any other length, or a zero side, is refused
    // before GDK sees it.
    if (o.icon_width == 0 || o.icon_height == 0 ||
        o.icon_rgba.size() != std::size_t{o.icon_width} * o.icon_height * 4) {
      return make_error("the tray icon picture is not " + std::to_string(o.icon_width) + "x" +
                        std::to_string(o.icon_height) + " RGBA");
    }
    // The pixbuf keeps its own reference to the bytes, so dropping ours here leaves the pixels
    // alive.
    GBytes* bytes = g_bytes_new(o.icon_rgba.data(), o.icon_rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(o.icon_width),
        static_cast<int>(o.icon_height), static_cast<int>(o.icon_width * 4));
    g_bytes_unref(bytes);
    if (pixbuf == nullptr) return make_error("cannot make the tray icon picture");
    icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
    g_object_unref(pixbuf);
    if (icon_ == nullptr) return make_error("cannot create the tray icon");
    gtk_status_icon_set_name(icon_, o.id.c_str());
    gtk_status_icon_set_title(icon_, o.tooltip.c_str());
    gtk_status_icon_set_tooltip_text(icon_, o.tooltip.c_str());

    menu_ = gtk_menu_new();
    // Sinks the floating menu so this object holds it; the destructor destroys it on the main
    // thread.
    g_object_ref_sink(menu_);
    for (const auto& item : o.menu) {
      GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(entry, item.enabled);
      // Each entry carries its own copy of the id, freed with the entry, which on_menu_activate
      // reads back.
      g_object_set_data_full(G_OBJECT(entry), "tandrell-menu-id", g_strdup(item.id.c_str()),
                             g_free);
      g_signal_connect(entry, "activate", G_CALLBACK(&GtkTrayIcon::on_menu_activate), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), entry);
    }
    gtk_widget_show_all(menu_);
    g_signal_connect(menu_, "deactivate", G_CALLBACK(&GtkTrayIcon::on_menu_gone), this);

    g_signal_connect(icon_, "button-press-event", G_CALLBACK(&GtkTrayIcon::on_press), this);
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(&GtkTrayIcon::on_release), this);
    // Keyboard activation of the icon (the tray host's own keys).
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(&GtkTrayIcon::on_popup_menu), this);
    gtk_status_icon_set_visible(icon_, TRUE);
    return {};
  }

  std::string id() const override { return options_.id; }

  Status set_visible(bool visible) override {
    // run_on_main gives nothing when the main loop did not run the task; the bool only carries
    // that answer.
    auto r = gtk::run_on_main<bool>([this, visible]() {
      gtk_status_icon_set_visible(icon_, visible);
      return true;
    });
    if (!r) return make_error("the main loop did not answer");
    return {};
  }

  Result<bool> is_visible() override {
    auto r = gtk::run_on_main<bool>([this]() { return gtk_status_icon_get_visible(icon_) != 0; });
    if (!r) return make_error("the main loop did not answer");
    return *r;
  }

  GtkStatusIcon* native() const { return icon_; }

 private:
  // GDK numbers the buttons 1 left, 2 middle and 3 right; any other number counts as left.
  static TrayButton button_of(guint b) {
    if (b == 3) return TrayButton::Right;
    if (b == 2) return TrayButton::Middle;
    return TrayButton::Left;
  }

  void report(const GdkEventButton* e, TrayEventKind kind, TrayButtonState state) {
    if (!options_.on_icon_event) return;
    TrayIconEvent ev;
    ev.id = options_.id;
    ev.kind = kind;
    ev.button = button_of(e->button);
    ev.state = state;
    // Root coordinates: where the click lies on the screen, not inside the icon.
    ev.x = static_cast<std::int32_t>(e->x_root);
    ev.y = static_cast<std::int32_t>(e->y_root);
    options_.on_icon_event(ev);
  }

  void popup(guint button, guint32 time) {
    if (menu_ == nullptr) return;
    // The icon's tooltip window lies over the menu, which opens right under
    // the icon, and GTK keeps showing it there while the menu holds the
    // pointer. It comes back once the menu is gone.
    gtk_status_icon_set_has_tooltip(icon_, FALSE);
    gtk_menu_popup(GTK_MENU(menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon_, button,
                   time);
  }

  static gboolean on_press(GtkStatusIcon*, GdkEventButton* e, gpointer data) {
    auto* self = static_cast<GtkTrayIcon*>(data);
    // GDK sends both single presses of a double click first, so a double click reports two presses
    // and then this one.
    if (e->type == GDK_2BUTTON_PRESS) {
      self->report(e, TrayEventKind::DoubleClick, TrayButtonState::Pressed);
    } else if (e->type == GDK_BUTTON_PRESS) {
      self->report(e, TrayEventKind::Click, TrayButtonState::Pressed);
    }
    // TRUE stops GTK's own handling of the press.
    return TRUE;
  }

  static gboolean on_release(GtkStatusIcon*, GdkEventButton* e, gpointer data) {
    auto* self = static_cast<GtkTrayIcon*>(data);
    self->report(e, TrayEventKind::Click, TrayButtonState::Released);
    // Button 0 with the release's time, as gtk_menu_popup takes for a menu not opened by a press.
    if (button_of(e->button) == TrayButton::Right) self->popup(0, e->time);
    return TRUE;
  }

  static void on_popup_menu(GtkStatusIcon*, guint button, guint time, gpointer data) {
    // The tray host's own button and time are passed through.
    static_cast<GtkTrayIcon*>(data)->popup(button, time);
  }

  static void on_menu_gone(GtkMenuShell*, gpointer data) {
    // Brings back the tooltip that popup turned off.
    gtk_status_icon_set_has_tooltip(static_cast<GtkTrayIcon*>(data)->icon_, TRUE);
  }

  static void on_menu_activate(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<GtkTrayIcon*>(data);
    const auto* id =
        static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tandrell-menu-id"));
    // Nothing is reported when the entry has no id or no menu callback was given.
    if (id != nullptr && self->options_.on_menu_event) self->options_.on_menu_event(id);
  }

  TrayIconOptions options_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

class GtkTrayIcons final : public TrayIcons {
 protected:
  Result<std::shared_ptr<TrayIcon>> create(const TrayIconOptions& options) override {
    // Capturing options by reference holds because run_on_main returns only with the task's
    // result.
    auto made = gtk::run_on_main<Result<std::shared_ptr<TrayIcon>>>(
        [&options]() -> Result<std::shared_ptr<TrayIcon>> {
          auto icon = std::make_shared<GtkTrayIcon>(options);
          Status s = icon->build();
          // A failed build leaves a half-made icon whose destructor releases whatever it made.
          if (!s.ok()) return s.take_error();
          return std::shared_ptr<TrayIcon>(icon);
        });
    if (!made) return make_error("the main loop did not answer");
    return std::move(*made);
  }
};

}  // namespace

std::shared_ptr<TrayIcons> make_gtk_tray_icons() {
  return std::make_shared<GtkTrayIcons>();
}

std::optional<TrayGeometry> gtk_tray_geometry(TrayIcon& icon) {
  // Icons not made by GtkTrayIcons have no GTK geometry.
  auto* gtk_icon = dynamic_cast<GtkTrayIcon*>(&icon);
  if (gtk_icon == nullptr) return std::nullopt;
  auto r =
      gtk::run_on_main<std::optional<TrayGeometry>>([gtk_icon]() -> std::optional<TrayGeometry> {
        GdkRectangle area{};
        // Not embedded means no tray host has placed the icon yet.
        if (!gtk_status_icon_is_embedded(gtk_icon->native())) return std::nullopt;
        if (!gtk_status_icon_get_geometry(gtk_icon->native(), nullptr, &area, nullptr)) {
          return std::nullopt;
        }
        return TrayGeometry{area.x, area.y, area.width, area.height};
      });
  // A main loop that did not answer also gives nothing.
  return r.value_or(std::nullopt);
}

}  // namespace tandrell::platform

G_GNUC_END_IGNORE_DEPRECATIONS
