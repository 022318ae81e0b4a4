// Launch at login as an XDG autostart entry: the session starts every
// desktop entry in $XDG_CONFIG_HOME/autostart when the user logs in. The
// entry is replaced in one rename, so a session never reads half of it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/launch_at_login.h"

namespace tandrell::platform {
namespace {

// File name of the entry inside the autostart folder: enable writes it, is_enabled checks it and
// disable removes it.
constexpr const char* kEntryName = "tandrell.desktop";

// Turns an errno value into its system message, which every error in this file ends with.
std::string os_error(int err) {
  return std::generic_category().message(err);
}

// The Exec key's quoting: inside double quotes ", `, $ and \ take a
// backslash; then the value's own escaping doubles every backslash again,
// and a literal % is written %% so it is no field code.
std::string exec_value(const std::string& program) {
  // The first pass wraps the path in double quotes and backslash-escapes the four shell-special
  // characters; the second pass then escapes the whole quoted text, its own quotes included. For
  // /opt/a$b the first pass gives "/opt/a\$b" and the second "/opt/a\\$b"; for /x%y it gives
  // "/x%y" and then "/x%%y".
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  return out;
}

// Loops because write may take fewer bytes than asked. An interrupted call (EINTR) is retried; any
// other failure returns the errno message.
Status write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

class XdgAutostart final : public LaunchAtLogin {
 public:
  XdgAutostart(std::filesystem::path config_home, std::filesystem::path program)
      : folder_(std::move(config_home) / "autostart"), program_(std::move(program)) {}

  // Enabled means the entry path is a regular file, after stat follows links. A missing file or a
  // missing folder on the path gives false; any other stat failure is an error.
  Result<bool> is_enabled() override {
    struct stat st {};
    if (::stat(entry().c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return false;
      return make_error("Failed to read the autostart entry: " + os_error(errno));
    }
    return S_ISREG(st.st_mode);
  }

  Status enable() override {
    auto content = autostart_entry(program_);
    // autostart_entry checks the program path first, so a relative path or one with control
    // characters writes nothing and creates no folder.
    if (!content.ok()) return content.take_error();
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    if (ec) return make_error("Failed to create " + folder_.string() + ": " + ec.message());

    // mkstemp replaces the six X's with a unique suffix. The temporary file sits in the same
    // folder, so the rename below stays on one filesystem and replaces the entry in one step.
    std::string temp = (folder_ / (std::string(kEntryName) + ".XXXXXX")).string();
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return make_error("Failed to write the autostart entry: " + os_error(errno));
    Status written = write_all(fd, *content);
    // The steps run in order (write, fsync, close, rename), and each later step runs only while
    // nothing has failed, so the first error is the one reported.
    if (written.ok() && ::fsync(fd) != 0) written = make_error(os_error(errno));
    // close runs even after a failed write, so the descriptor is always released; its own error is
    // kept only when nothing failed before it.
    if (::close(fd) != 0 && written.ok()) written = make_error(os_error(errno));
    if (written.ok() && ::rename(temp.c_str(), entry().c_str()) != 0) {
      written = make_error(os_error(errno));
    }
    // On any failure the temporary file is removed, and the existing entry, if any, is left as it
    // was.
    if (!written.ok()) {
      ::unlink(temp.c_str());
      return make_error("Failed to write the autostart entry: " + written.error());
    }
    return {};
  }

  Status disable() override {
    // A missing entry or folder counts as success, so disabling twice or disabling before enabling
    // returns no error.
    if (::unlink(entry().c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
      return make_error("Failed to remove the autostart entry: " + os_error(errno));
    }
    return {};
  }

 private:
  std::filesystem::path entry() const { return folder_ / kEntryName; }

  const std::filesystem::path folder_;
  const std::filesystem::path program_;
};

}  // namespace

// Any byte below 0x20, or 0x7f, is refused: a line break would end the Exec line and start a new
// key.
Result<std::string> autostart_entry(const std::filesystem::path& program) {
  const std::string path = program.string();
  if (!program.is_absolute()) return make_error("The program path is not absolute: " + path);
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f) {
      return make_error("The program path cannot be written in an autostart entry");
    }
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tandrell\n"
         "Comment=Clipboard manager\n"
         "Exec=" +
         exec_value(path) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

// Reads the /proc/self/exe link to get the path of the running executable.
Result<std::filesystem::path> running_program() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return make_error("Failed to find the program's own file: " + ec.message());
  return path;
}

std::shared_ptr<LaunchAtLogin> make_xdg_autostart(std::filesystem::path config_home,
                                                  std::filesystem::path program) {
  return std::make_shared<XdgAutostart>(std::move(config_home), std::move(program));
}

}  // namespace tandrell::platform
