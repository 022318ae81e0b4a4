// Peak resident memory of a piece of work, measured in a child process of its
// own so that neither the caller's earlier allocations nor its allocator's
// cached pages blur the figure.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace tandrell::testing {

// "VmRSS" or "VmHWM" of /proc/self/status, in bytes.
inline std::optional<std::uint64_t> proc_status_bytes(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) {
      return std::stoull(line.substr(key.size() + 1)) * 1024;  // the value is in kB
    }
  }
  return std::nullopt;
}

// Makes the peak ("VmHWM") start again from the present size; writing 5 to
// clear_refs does that (Linux 4.0 and later).
inline void reset_peak() {
  std::ofstream reset("/proc/self/clear_refs");
  reset << "5";
}

// Runs `work` in a forked child and returns how far its resident memory rose
// above where it stood when the work began; nothing when the work reports
// failure (returns false) or the child does not end normally. The child is a fork without exec:
// call this from a process that has started no other threads (in particular
// not the picture library's), and let `work` set up what it needs itself.
inline std::optional<std::uint64_t> child_peak_bytes(const std::function<bool()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    close(fds[0]);
    reset_peak();
    const auto base = proc_status_bytes("VmRSS");
    const bool ok = work();
    const auto peak = proc_status_bytes("VmHWM");
    std::uint64_t rise = 0;
    if (base && peak && *peak > *base) rise = *peak - *base;
    (void)!write(fds[1], &rise, sizeof rise);
    _exit(ok && base && peak ? 0 : 1);
  }
  close(fds[1]);
  std::uint64_t rise = 0;
  const bool got = read(fds[0], &rise, sizeof rise) == sizeof rise;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return rise;
}

}  // namespace tandrell::testing
