/*
 * Supplies the process-wide KnownFolders instance and two implementations. One follows the XDG
 * base-directory variables and falls back to the home folder; the other places every folder below
 * a given root. known_folders() answers with NoFolders, which returns nullopt for all four
 * folders, until set_known_folders installs another instance. g_mutex guards only the shared
 * pointer.
 */
#include "platform/known_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

namespace tandrell::platform {
namespace {

class NoFolders final : public KnownFolders {
 public:
  std::optional<std::filesystem::path> local_app_data() const override { return std::nullopt; }
  std::optional<std::filesystem::path> roaming_app_data() const override { return std::nullopt; }
  std::optional<std::filesystem::path> profile() const override { return std::nullopt; }
  std::optional<std::filesystem::path> temp() const override { return std::nullopt; }
};

std::mutex g_mutex;
std::shared_ptr<const KnownFolders> g_folders;

// Empty and relative values count as unset. For example, XDG_DATA_HOME=data yields nullopt, so the
// caller falls back to the home folder.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  std::filesystem::path p(v);
  if (!p.is_absolute()) return std::nullopt;  // the XDG rules ignore relative values
  return p;
}

std::optional<std::filesystem::path> home_dir() {
  // HOME comes first. Otherwise the password entry for the real uid is used, and only when its
  // folder is absolute. An entry that does not fit the 4096-byte buffer makes getpwuid_r fail,
  // which gives nullopt.
  if (auto h = absolute_env("HOME")) return h;
  struct passwd pw;
  struct passwd* result = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr && result->pw_dir[0] == '/') {
    return std::filesystem::path(result->pw_dir);
  }
  return std::nullopt;
}

// A folder only this user can enter; an existing one with wider rights or
// another owner is not used.
std::optional<std::filesystem::path> private_folder(const std::filesystem::path& p) {
  // EEXIST is accepted so that an existing folder goes on to the checks below. A new folder's
  // rights can only be narrowed by the umask.
  if (mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st {};
  // lstat does not follow a symlink, so a link at p fails S_ISDIR. For example, mode 0755 gives
  // 0755 & 077 = 055, which is not zero, so the folder is rejected.
  if (lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
      (st.st_mode & 077) != 0) {
    return std::nullopt;
  }
  return p;
}

class XdgFolders final : public KnownFolders {
 public:
  std::optional<std::filesystem::path> local_app_data() const override {
    if (auto d = absolute_env("XDG_DATA_HOME")) return d;
    if (auto h = home_dir()) return *h / ".local" / "share";
    return std::nullopt;
  }
  std::optional<std::filesystem::path> roaming_app_data() const override {
    if (auto d = absolute_env("XDG_CONFIG_HOME")) return d;
    if (auto h = home_dir()) return *h / ".config";
    return std::nullopt;
  }
  std::optional<std::filesystem::path> profile() const override { return home_dir(); }
  std::optional<std::filesystem::path> temp() const override {
    std::filesystem::path base = absolute_env("TMPDIR").value_or("/tmp");
    // For example, uid 1000 with TMPDIR unset yields /tmp/tandrell-1000.
    return private_folder(base / ("tandrell-" + std::to_string(getuid())));
  }
};

class RootedFolders final : public KnownFolders {
 public:
  explicit RootedFolders(std::filesystem::path root) : root_(std::move(root)) {}
  std::optional<std::filesystem::path> local_app_data() const override { return sub("local"); }
  std::optional<std::filesystem::path> roaming_app_data() const override { return sub("roaming"); }
  std::optional<std::filesystem::path> profile() const override { return sub("home"); }
  std::optional<std::filesystem::path> temp() const override { return sub("tmp"); }

 private:
  // Called on every query, so a subfolder removed later is created again. A folder that already
  // exists is not an error.
  std::optional<std::filesystem::path> sub(const char* name) const {
    std::error_code ec;
    auto p = root_ / name;
    std::filesystem::create_directories(p, ec);
    if (ec) return std::nullopt;
    return p;
  }
  std::filesystem::path root_;
};

}  // namespace

const KnownFolders& known_folders() {
  std::lock_guard lock(g_mutex);
  // Installs NoFolders lazily so that the reference is never null.
  if (!g_folders) g_folders = std::make_shared<NoFolders>();
  return *g_folders;
}

void set_known_folders(std::shared_ptr<const KnownFolders> folders) {
  std::lock_guard lock(g_mutex);
  g_folders = std::move(folders);
}

std::shared_ptr<const KnownFolders> make_xdg_known_folders() {
  return std::make_shared<XdgFolders>();
}

std::shared_ptr<const KnownFolders> make_rooted_known_folders(const std::filesystem::path& root) {
  return std::make_shared<RootedFolders>(root);
}

}  // namespace tandrell::platform
