#include "platform/linux/desktop_open.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/linux/own_environment.h"

extern char** environ;

namespace tandrell::platform::gtk {
namespace {

// The portal's answer comes later as a signal; a call it accepts has started
// its own choice of program (or its chooser), which is all that is asked.
Status open_with_portal(const std::string& url) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::string text = error ? error->message : "no session bus";
    if (error) g_error_free(error);
    return make_error(text);
  }
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.OpenURI", "OpenURI",
      g_variant_new("(ssa{sv})", "", url.c_str(), &options), G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    std::string text = error ? error->message : "no answer";
    if (error) g_error_free(error);
    return make_error(text);
  }
  g_variant_unref(reply);
  return {};
}

Status open_with_xdg_open(const std::string& url) {
  // The other program chooses its GL for itself, as when the program is
  // started again.
  std::vector<std::string> environment = environment_for_other_programs();
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = "xdg-open";
  std::vector<char*> argv = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return make_error(std::string("xdg-open: ") + std::strerror(rc));
  // Its answer is its exit status, however long that takes: it may try
  // several browsers that fail to start, one after the other, and a browser
  // that does start may run in its foreground until it is closed. Whoever
  // asked waits on a thread of its own meanwhile.
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return make_error(std::string("xdg-open: ") + std::strerror(errno));
  }
  if (WIFEXITED(st) && WEXITSTATUS(st) == 0) return {};
  return make_error("xdg-open found no program for it");
}

}  // namespace

Status open_with_desktop(const std::string& url, const std::string& gio_error) {
  Status portal = open_with_portal(url);
  if (portal.ok()) return {};
  Status opener = open_with_xdg_open(url);
  if (opener.ok()) return {};
  const std::string scheme = url.substr(0, url.find(':'));
  return make_error("no program on this desktop opens " + scheme + " links (" + gio_error +
                    "; portal: " + portal.error() + "; " + opener.error() + ")");
}

}  // namespace tandrell::platform::gtk
