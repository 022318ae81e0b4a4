// Starting the program when the user logs in. The Linux implementation keeps
// an XDG autostart entry; the recording double keeps the switch in memory.
// Every operation runs on the calling thread and reports failure as a value.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "common/result.h"

namespace tandrell::platform {

class LaunchAtLogin {
 public:
  virtual ~LaunchAtLogin() = default;
  // Whether the program starts at the next login.
  virtual Result<bool> is_enabled() = 0;
  // Both succeed when the program already is in the state asked for.
  virtual Status enable() = 0;
  virtual Status disable() = 0;
};

// In memory, for tests and runs without a desktop: `fail` makes every later
// operation fail with that text.
class RecordingLaunchAtLogin final : public LaunchAtLogin {
 public:
  void fail(std::string error);

  Result<bool> is_enabled() override;
  Status enable() override;
  Status disable() override;

 private:
  std::mutex mutex_;
  bool enabled_ = false;
  std::string error_;
};

// The autostart entry "tandrell.desktop" in `config_home`/autostart (the
// folder is $XDG_CONFIG_HOME); its Exec line runs `program` with no
// arguments.
std::shared_ptr<LaunchAtLogin> make_xdg_autostart(std::filesystem::path config_home,
                                                  std::filesystem::path program);

// The desktop entry for `program`, as written. Fails for a path that an
// Exec line cannot carry (not absolute, or holding a control character).
Result<std::string> autostart_entry(const std::filesystem::path& program);

// The running program's own file (/proc/self/exe resolved).
Result<std::filesystem::path> running_program();

}  // namespace tandrell::platform
