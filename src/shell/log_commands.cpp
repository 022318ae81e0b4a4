#include <fstream>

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
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  const std::uint64_t offset = (!ec && size >= kLogTailBytes) ? size - kLogTailBytes : 0;
  in.seekg(static_cast<std::streamoff>(offset));
  if (!in) in.clear();
  std::string tail;
  char buf[4096];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    tail.append(buf, static_cast<std::size_t>(in.gcount()));
  }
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
  return log_tail(log_file_path());
}

}  // namespace tandrell::shell
