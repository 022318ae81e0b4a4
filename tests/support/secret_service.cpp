/*
 * Stands up a private D-Bus session bus and, on request, a GNOME keyring Secret Service on it, so
 * credential-store tests run against real daemons rather than the user's own. The constructor
 * writes a bus config into the directory held by home_ and points HOME, XDG_DATA_HOME and
 * XDG_RUNTIME_DIR there. It then starts dbus-daemon and reads back its address, starts the
 * keyring, and polls until a store write succeeds. ready_ or failure_ records the outcome.
 * lock_keyring locks the default collection, and the destructor stops both daemons.
 */
#include "support/secret_service.h"

#include <libsecret/secret.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/credential_store.h"

namespace tandrell::testing {
namespace {

// Points the child's stdout and stderr at /dev/null so daemon output does not mix into test
// output.
void silence_output() {
  if (int null = open("/dev/null", O_RDWR); null >= 0) {
    dup2(null, 1);
    dup2(null, 2);
  }
}

// Terminates and reaps a started daemon, then marks it stopped so that a repeat call does nothing.
void stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace

PrivateSessionBus::PrivateSessionBus(bool with_keyring) {
  const auto root = home_.path();
  const auto runtime = root / "runtime";
  std::filesystem::create_directories(runtime);
  // The runtime directory must be private to the user (0700), as the XDG runtime directory rules
  // require.
  chmod(runtime.c_str(), 0700);
  std::filesystem::create_directories(root / "home" / ".local" / "share");
  const auto config = root / "bus.conf";
  {
    std::ofstream out(config);
    // The bus listens only on a socket in the runtime directory and lets any client send, own
    // names and eavesdrop.
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type>\n"
        << "<listen>unix:path=" << (runtime / "bus").string() << "</listen>\n"
        << "<auth>EXTERNAL</auth>\n"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  }

  // The daemons and libsecret all see this home, not the user's.
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "home" / ".local" / "share").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");

  int fds[2];
  if (pipe(fds) != 0) return;
  bus_pid_ = fork();
  if (bus_pid_ == 0) {
    // The daemon receives SIGTERM if the test process dies, so it does not outlive a crashed run.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(fds[0]);
    silence_output();
    const std::string config_arg = "--config-file=" + config.string();
    // dbus-daemon writes its address, ending in a newline, to the inherited pipe descriptor named
    // here.
    const std::string print = "--print-address=" + std::to_string(fds[1]);
    execlp("dbus-daemon", "dbus-daemon", config_arg.c_str(), "--nofork", "--nopidfile",
           print.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') address_ += c;
  close(fds[0]);
  if (address_.empty()) {
    failure_ = "dbus-daemon gave no address";
    return;
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  if (!with_keyring) {
    ready_ = true;
    return;
  }

  int in[2];
  if (pipe(in) != 0) return;
  keyring_pid_ = fork();
  if (keyring_pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(in[1]);
    // The keyring reads the unlock password from stdin, so the pipe's read end becomes descriptor
    // 0.
    dup2(in[0], 0);
    silence_output();
    execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--foreground", "--unlock",
           "--components=secrets", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  const char password[] = "test-keyring-password";
  (void)!write(in[1], password, sizeof password - 1);
  close(in[1]);

  // Ready once an entry can be stored: the name is owned and the login
  // collection exists and is unlocked.
  auto store = platform::make_secret_service_store();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (store->write("com.tandrell.test", "readiness-probe", "x").ok()) {
      (void)store->remove("com.tandrell.test", "readiness-probe");
      ready_ = true;
      return;
    }
    // WNOHANG checks for an early exit of the keyring without blocking the poll.
    if (waitpid(keyring_pid_, nullptr, WNOHANG) == keyring_pid_) {
      keyring_pid_ = -1;
      failure_ = "gnome-keyring-daemon ended";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  failure_ = "the Secret Service did not come up";
}

bool PrivateSessionBus::lock_keyring() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (service == nullptr) {
    g_clear_error(&error);
    return false;
  }
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  bool locked = false;
  if (collection != nullptr) {
    GList* objects = g_list_append(nullptr, collection);
    // secret_service_lock_sync reports how many objects it locked, so exactly one means the
    // collection is now locked.
    locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error) == 1;
    g_list_free(objects);
    g_object_unref(collection);
  }
  g_clear_error(&error);
  g_object_unref(service);
  return locked;
}

PrivateSessionBus::~PrivateSessionBus() {
  // Stops the keyring first, then the bus it is connected to; only the bus address variable is
  // unset afterwards.
  stop(keyring_pid_);
  stop(bus_pid_);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace tandrell::testing
