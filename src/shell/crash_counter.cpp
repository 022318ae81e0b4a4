/*
 * Keeps a count of consecutive starts that did not reach the ready signal, per program version, in
 * a small JSON file in the roaming app-data folder. record_startup loads the record, raises or
 * restarts the count and saves it; mark_app_ready later stores 0. Converting to and from text is
 * kept apart from file access, and a record that cannot be read falls back to zero for the running
 * version.
 */
#include "shell/crash_counter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "common/log.h"
#include "common/private_files.h"
#include "common/text.h"
#include "database/json_forms.h"
#include "platform/known_folders.h"
#include "shell/app_config.h"

namespace tandrell::shell {
namespace {

// The fallback for any unreadable record: no crashes counted against the running version, so the
// next record_startup stores 1.
CrashCounter default_record() {
  return CrashCounter{0, std::string(app_version())};
}

// Accepts a JSON integer only when it fits in 32 bits without sign: 7 gives 7, while -1,
// 4294967296, 2.5 and "3" give nothing.
std::optional<std::uint32_t> read_count(const Json& v) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n >= 0 && n <= std::numeric_limits<std::uint32_t>::max()) {
      return static_cast<std::uint32_t>(n);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> crash_counter_path() {
  auto roaming = platform::known_folders().roaming_app_data();
  if (!roaming) return std::nullopt;
  return *roaming / std::string(kAppIdentifier) / "crash_counter.json";
}

std::string crash_counter_to_text(const CrashCounter& record) {
  Json j = Json::object();
  j["consecutive_crashes"] = record.consecutive_crashes;
  j["last_version"] = record.last_version;
  return j.dump(2);
}

// Two layouts are accepted: an object holding both keys (other keys are ignored) and a two-element
// array [count, version]. Anything else, invalid UTF-8 or a version that is not a string gives
// nothing.
std::optional<CrashCounter> crash_counter_from_text(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  JsonKeyLog log;
  auto parsed = parse_json_logging_duplicates(text, &log);
  if (!parsed.ok()) return std::nullopt;
  const Json& j = *parsed;
  const Json* count = nullptr;
  const Json* version = nullptr;
  if (j.is_object()) {
    // A key given twice makes the record ambiguous.
    if (log.objects_with_duplicates.count("") != 0) return std::nullopt;
    auto c = j.find("consecutive_crashes");
    auto v = j.find("last_version");
    if (c == j.end() || v == j.end()) return std::nullopt;
    count = &*c;
    version = &*v;
  } else if (j.is_array() && j.size() == 2) {
    count = &j[0];
    version = &j[1];
  } else {
    return std::nullopt;
  }
  auto n = read_count(*count);
  if (!n || !version->is_string()) return std::nullopt;
  return CrashCounter{*n, version->get<std::string>()};
}

// Each failure (no folder, no file, a read error, bad text) falls back to the default record
// instead of reporting, so a start never stops here.
CrashCounter load_crash_counter() {
  auto path = crash_counter_path();
  if (!path) return default_record();
  std::ifstream in(*path, std::ios::binary);
  if (!in) return default_record();
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return default_record();
  return crash_counter_from_text(buf.str()).value_or(default_record());
}

Status save_crash_counter(const CrashCounter& record) {
  auto path = crash_counter_path();
  if (!path) return make_error("Could not determine data directory");
  // The program's folder of the configuration home is the user's own, like
  // the rest of what the program keeps.
  if (auto st = files::ensure_private_dir(path->parent_path()); !st) return st;
  const std::string text = crash_counter_to_text(record);
  // O_NOFOLLOW makes the open fail when a symbolic link stands in the file's place, so the record
  // is never written through one; O_TRUNC drops any longer old content.
  const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                        files::kPrivateFileMode);
  if (fd < 0) return make_error(std::strerror(errno));
  // A file an earlier build left readable by everyone.
  (void)::fchmod(fd, files::kPrivateFileMode);
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop resumes at the first unwritten byte and
  // retries a call interrupted by a signal.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return make_error(std::strerror(err));
    }
    done += std::size_t(n);
  }
  if (::close(fd) != 0) return make_error(std::strerror(errno));
  return ok_status();
}

void record_startup() {
  CrashCounter record = load_crash_counter();
  if (record.last_version != app_version()) {
    record.last_version = std::string(app_version());
    record.consecutive_crashes = 1;
  } else {
    record.consecutive_crashes += 1;  // unsigned: wraps past the largest value
  }
  log_outf("[CrashCounter] Startup #{} (pessimistic increment)", record.consecutive_crashes);
  // Trace: a stored {3, same version} becomes 4 here, is logged and is saved as 0, so after four
  // unready starts in a row the count begins again. A version change instead saves 1.
  if (record.consecutive_crashes >= 4) {
    log_outf("[CrashCounter] WARNING: {} consecutive crashes detected \u2014 resetting counter",
             record.consecutive_crashes);
    record.consecutive_crashes = 0;
  }
  auto saved = save_crash_counter(record);
  if (!saved.ok()) log_errf("[CrashCounter] Failed to write crash counter: {}", saved.error());
}

Status mark_app_ready() {
  auto saved = save_crash_counter(CrashCounter{0, std::string(app_version())});
  if (!saved.ok()) return saved;
  log_out("[CrashCounter] App ready \u2014 counter reset to 0");
  return ok_status();
}

}  // namespace tandrell::shell
