// The file manager over the session bus: org.freedesktop.FileManager1.ShowItems
// with the file's URI. Without a bus or a file manager on it, the folder that
// holds the file opens in the desktop's handler for folders.
#include <gio/gio.h>

#include <cstdlib>
#include <string>

#include "common/log.h"
#include "platform/file_manager.h"
#include "platform/linux/own_environment.h"

namespace tandrell::platform {
namespace {

// A file manager that is slow to start its window still answers well within this.
constexpr int kCallTimeoutMs = 5000;

std::string take_error(GError* error, const char* fallback) {
  std::string text = error != nullptr ? error->message : fallback;
  if (error != nullptr) g_error_free(error);
  return text;
}

Result<std::string> file_uri(const std::filesystem::path& path) {
  GError* error = nullptr;
  char* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (uri == nullptr) return make_error(take_error(error, "not an absolute path"));
  std::string out = uri;
  g_free(uri);
  return out;
}

Status show_over_bus(const std::string& uri) {
  // Without an address GIO would start a bus of its own through X11, which
  // outlives the program.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') return make_error("no session bus");
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return make_error(take_error(error, "no session bus"));
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.c_str());
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) return make_error(take_error(error, "ShowItems failed"));
  g_variant_unref(reply);
  return {};
}

class DesktopFileManager final : public FileManager {
 public:
  Status show_item(const std::filesystem::path& path) const override {
    auto uri = file_uri(path);
    if (!uri.ok()) return make_error(uri.error());
    Status shown = show_over_bus(*uri);
    if (shown.ok()) return {};
    log_errf("[reveal] No file manager on the session bus ({}); opening the folder", shown.error());
    // The folder, never the file: opening the file would open or run it.
    auto folder = file_uri(path.parent_path());
    if (!folder.ok()) return make_error(folder.error());
    GError* error = nullptr;
    GAppLaunchContext* context = make_launch_context();
    const bool launched = g_app_info_launch_default_for_uri(folder->c_str(), context, &error);
    g_object_unref(context);
    if (!launched) {
      return make_error(take_error(error, "cannot open the folder"));
    }
    return {};
  }
};

}  // namespace

std::shared_ptr<const FileManager> make_desktop_file_manager() {
  return std::make_shared<DesktopFileManager>();
}

}  // namespace tandrell::platform
