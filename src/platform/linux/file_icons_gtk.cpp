// File icons from the desktop: GIO tells the file's content type and themed
// icon, the GTK icon theme renders it at 32 pixels.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstring>
#include <mutex>

#include "platform/file_icons.h"
#include "platform/linux/pixbuf_pixels.h"

namespace tandrell::platform {
namespace {

constexpr int kIconSize = 32;

template <class T>
struct GObjectRef {
  T* p = nullptr;
  explicit GObjectRef(T* v) : p(v) {}
  ~GObjectRef() {
    if (p != nullptr) g_object_unref(p);
  }
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
};


class GtkFileIcons final : public FileIcons {
 public:
  GtkFileIcons() : theme_(gtk_icon_theme_new()) {}
  ~GtkFileIcons() override { g_object_unref(theme_); }

  std::optional<IconPixels> icon_for(const std::filesystem::path& path) const override {
    GObjectRef<GFile> file(g_file_new_for_path(path.c_str()));
    GObjectRef<GFileInfo> info(g_file_query_info(
        file.p, G_FILE_ATTRIBUTE_STANDARD_ICON "," G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
        G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
    if (info.p == nullptr) return std::nullopt;
    GIcon* icon = g_file_info_get_icon(info.p);  // owned by info
    if (icon == nullptr) return std::nullopt;
    // The theme object is not thread-safe; this provider's own theme (not the
    // main thread's default one) is used by one caller at a time.
    std::lock_guard lock(mutex_);
    GtkIconInfo* found =
        gtk_icon_theme_lookup_by_gicon(theme_, icon, kIconSize, GTK_ICON_LOOKUP_FORCE_SIZE);
    if (found == nullptr) return std::nullopt;
    GObjectRef<GtkIconInfo> found_ref(found);
    GObjectRef<GdkPixbuf> pixbuf(gtk_icon_info_load_icon(found, nullptr));
    if (pixbuf.p == nullptr) return std::nullopt;
    return gtk::pixbuf_pixels(pixbuf.p);
  }

 private:
  mutable std::mutex mutex_;
  GtkIconTheme* theme_;
};

}  // namespace

std::shared_ptr<const FileIcons> make_gtk_file_icons() {
  return std::make_shared<GtkFileIcons>();
}

}  // namespace tandrell::platform
