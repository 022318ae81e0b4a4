#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/log.h"
#include "common/text.h"
#include "shell/shell_commands.h"
#include "shell/startup_log.h"

namespace tandrell::shell {
namespace {
constexpr std::uint64_t kLogTailBytes = 4096;
}

void js_log(std::string_view level, std::string_view msg) {
  std::string line;
  line.reserve(level.size() + msg.size() + 7);
  line.append("[JS:").append(level).append("] ").append(msg);
  log_out(line);
}

std::string log_tail(const std::filesystem::path& file) {
  // A link in the log's place leads to a file of the user's, which is not
  // the log a bug report should carry.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  const bool sized = ::fstat(fd, &st) == 0;
  const auto size = sized ? static_cast<std::uint64_t>(st.st_size) : 0;
  const std::uint64_t offset = size >= kLogTailBytes ? size - kLogTailBytes : 0;
  std::string tail;
  char buf[4096];
  for (off_t at = static_cast<off_t>(offset);;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    tail.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  ::close(fd);
  // The cut at the offset may fall inside a line, or inside a character:
  // drop the partial line first, so a cut character does not spoil the rest.
  if (offset > 0) {
    auto nl = tail.find('\n');
    if (nl != std::string::npos) tail.erase(0, nl + 1);
  }
  // A bug report needs the log most when something wrote bytes that are not
  // text: keep the lines, with the broken bytes marked.
  return to_valid_utf8(tail);
}

std::string get_log_content() {
  const auto file = log_file_path();
  // Nor is a log reached through a link in the place of one of its folders.
  for (const auto& own : {file.parent_path(), file.parent_path().parent_path()}) {
    struct stat st {};
    if (::lstat(own.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return {};
  }
  return log_tail(file);
}

}  // namespace tandrell::shell
