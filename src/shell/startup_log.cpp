#include "shell/startup_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include <fmt/format.h>

#include "common/log.h"
#include "common/private_files.h"
#include "platform/known_folders.h"
#include "shell/app_config.h"
#include "shell/process_flags.h"

namespace tandrell::shell {
namespace fs = std::filesystem;

std::optional<fs::path> log_folder() {
  auto local = platform::known_folders().local_app_data();
  if (!local) return std::nullopt;
  return *local / std::string(kAppIdentifier) / "logs";
}

fs::path log_file_path() {
  auto folder = log_folder();
  if (!folder) return fs::path(std::string(kAppIdentifier)) / "logs" / "tandrell.log";
  return *folder / "tandrell.log";
}

std::string log_header(std::int64_t now_unix_seconds, const fs::path& log_file) {
  std::time_t t = static_cast<std::time_t>(now_unix_seconds);
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  return fmt::format("\n=== Tandrell started {} (logging to {}) ===\n", stamp, log_file.string());
}

void rotate_log_if_needed(const fs::path& folder) {
  std::error_code ec;
  const fs::path log = folder / "tandrell.log";
  auto size = fs::file_size(log, ec);
  if (ec || size <= kLogRotateThreshold) return;
  const fs::path old = folder / "tandrell.log.1";
  fs::remove(old, ec);
  fs::rename(log, old, ec);
}

namespace {

bool same_file(int fd, const fs::path& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

std::optional<int> hold_log(const fs::path& folder) {
  const fs::path file = folder / "tandrell.log";
  bool rotated = false;
  // Another start may rotate the file between this one's open and its lock:
  // then the lock is taken again on the file that now has the name.
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::nullopt;
    if (!rotated && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && same_file(fd, file)) {
      struct stat st {};
      if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kLogRotateThreshold) {
        rotate_log_if_needed(folder);
        rotated = true;
        ::close(fd);
        continue;
      }
    }
    // Shared from here on, by every process that writes the log. It is not
    // waited for: only a rotation holds it exclusively, for a moment.
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0 && same_file(fd, file)) return fd;
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

std::optional<fs::path> redirect_std_streams_to_log() {
  auto folder = log_folder();
  if (!folder) return std::nullopt;
  const fs::path file = *folder / "tandrell.log";
  // A link in the place of the program's folder, the log folder or the log
  // leads to the user's own files: the log is not written through it, nor is
  // what it leads to made private. Unlike other reasons to skip the log, the
  // user can mend this one, so the start's own error stream says so.
  for (const fs::path& own : {folder->parent_path(), *folder, file}) {
    struct stat st {};
    if (::lstat(own.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      log_errf(
          "Not logging to {}: {} is a symbolic link, not a file or folder of the program's own",
          file.string(), own.string());
      return std::nullopt;
    }
  }
  // The application's folder also holds the web view's storage.
  if (!files::ensure_private_dir(folder->parent_path()) || !files::ensure_private_dir(*folder)) {
    return std::nullopt;
  }
  // Held until the process ends; the log is written all the same without it.
  (void)hold_log(*folder);
  constexpr int kAppend = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  const int out_fd = ::open(file.c_str(), kAppend, 0600);
  if (out_fd < 0) return std::nullopt;
  const int err_fd = ::open(file.c_str(), kAppend, 0600);
  if (err_fd < 0) {
    ::close(out_fd);
    return std::nullopt;
  }
  // Pending buffered output belongs to the old streams.
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(out_fd, STDOUT_FILENO);
  ::dup2(err_fd, STDERR_FILENO);
  ::close(out_fd);
  ::close(err_fd);
  const std::string header = log_header(static_cast<std::int64_t>(std::time(nullptr)), file);
  std::fwrite(header.data(), 1, header.size(), stderr);
  std::fflush(stderr);
  return file;
}

std::optional<fs::path> redirect_logs_when_detached() {
  // A terminal plays the part of a console window: its user reads along.
  if (::isatty(STDERR_FILENO) == 1) return std::nullopt;
  return redirect_std_streams_to_log();
}

bool screenshot_mode_requested(std::optional<std::string_view> screenshot_env,
                               const std::vector<std::string_view>& args) {
  if (screenshot_env && (*screenshot_env == "true" || *screenshot_env == "1")) return true;
  for (std::string_view a : args) {
    if (a == "--screenshot") return true;
  }
  return false;
}

bool detect_screenshot_mode(int argc, const char* const* argv) {
  std::optional<std::string_view> env;
  if (const char* v = std::getenv("SCREENSHOT")) env = v;
  std::vector<std::string_view> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  if (!screenshot_mode_requested(env, args)) return false;
  screenshot_mode.store(true);
  log_out("Screenshot mode enabled: running as a normal window");
  return true;
}

}  // namespace tandrell::shell
