// Reveal in the file manager over a private session bus (the test runs under
// dbus-run-session, on a bus that starts no installed service): a file
// manager of the test's own answers ShowItems and receives the file's URI;
// without one, the folder is opened instead, which fails here since no
// program handles folders in the test's data folders.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_manager.h"
#include "support/test_env.h"

namespace tandrell::testing {
namespace {

constexpr const char* kXml =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "</interface></node>";

// A file manager on the session bus, served by a thread of its own.
class FakeFileManager {
 public:
  FakeFileManager() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      GError* error = nullptr;
      bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
      static const GDBusInterfaceVTable vtable = {&FakeFileManager::call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1", info->interfaces[0],
                                        &vtable, this, nullptr, nullptr);
      g_dbus_node_info_unref(info);
      owner_ = g_bus_own_name_on_connection(bus_, "org.freedesktop.FileManager1",
                                            G_BUS_NAME_OWNER_FLAGS_NONE, &FakeFileManager::acquired,
                                            nullptr, this, nullptr);
      g_main_loop_run(loop_);
      g_bus_unown_name(owner_);
      g_object_unref(bus_);
      g_main_context_pop_thread_default(context_);
    });
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, std::chrono::seconds(20), [this] { return named_; });
  }
  ~FakeFileManager() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  bool named() {
    std::lock_guard lock(mutex_);
    return named_;
  }
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  static void acquired(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<FakeFileManager*>(data);
    std::lock_guard lock(self->mutex_);
    self->named_ = true;
    self->ready_.notify_all();
  }
  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                   GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeFileManager*>(data);
    if (std::string(method) == "ShowItems") {
      GVariantIter* uris = nullptr;
      const gchar* startup = nullptr;
      g_variant_get(params, "(as&s)", &uris, &startup);
      const gchar* uri = nullptr;
      std::lock_guard lock(self->mutex_);
      while (g_variant_iter_next(uris, "&s", &uri)) self->shown_.emplace_back(uri);
      g_variant_iter_free(uris);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint owner_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool named_ = false;
  std::vector<std::string> shown_;
};

TEST(DesktopFileManager, ShowsTheFileThroughTheBusAndFallsBackToTheFolder) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
  TempDir dir;
  // No program in these folders handles folders or files.
  setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
  setenv("XDG_DATA_DIRS", (dir.path() / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (dir.path() / "config").c_str(), 1);
  const auto file = dir.path() / "a picture; $(touch x).png";
  write_file(file, "x");
  auto manager = platform::make_desktop_file_manager();
  {
    FakeFileManager fake;
    ASSERT_TRUE(fake.named());
    Status shown = manager->show_item(file);
    ASSERT_TRUE(shown.ok()) << shown.error();
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    EXPECT_EQ(fake.shown(), std::vector<std::string>{uri});
    g_free(uri);
  }
  // Nobody on the bus answers: the folder is opened, and here nothing can.
  Status fallback = manager->show_item(file);
  EXPECT_FALSE(fallback.ok());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "x"));
}

}  // namespace
}  // namespace tandrell::testing
