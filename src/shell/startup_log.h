// The start of the process before the database opens: standard streams into
// the log file when no terminal is attached, and screenshot mode.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrell::shell {

inline constexpr std::uint64_t kLogRotateThreshold = 5'242'880;

// <local app data>/com.tandrell.app/logs; nothing without that folder.
std::optional<std::filesystem::path> log_folder();
// The log file that get_log_content reads; without a local application-data
// folder the same three parts relative to the current directory.
std::filesystem::path log_file_path();

// "\n=== Tandrell started 2025-03-07 14:05:09 (logging to /path) ===\n"
// with the local date and time of `now` (seconds since the epoch).
std::string log_header(std::int64_t now_unix_seconds, const std::filesystem::path& log_file);

// Moves "tandrell.log" to "tandrell.log.1" when it is larger than the
// threshold; every failure is ignored.
void rotate_log_if_needed(const std::filesystem::path& folder);

// Opens "tandrell.log" in `folder` (created when missing) and holds a shared
// lock on it, on a descriptor of its own that the programs this one starts do
// not inherit; the descriptor is meant to stay open for the life of the
// process. Only when no other process holds the log is it rotated first: a
// later start, which hands over to the running program, must not move that
// program's log away from under it. Nothing when the log cannot be held (it
// is then not rotated either).
std::optional<int> hold_log(const std::filesystem::path& folder);

// Points standard output and standard error at the log file (appending) and
// writes the header line. Skipped, silently, without a folder or when the
// file cannot be opened; skipped with a line on standard error when a link
// stands in the place of the log or one of its folders. Returns the log file
// when the streams now go there.
std::optional<std::filesystem::path> redirect_std_streams_to_log();
// The start-up step: redirects only when standard error is not a terminal.
std::optional<std::filesystem::path> redirect_logs_when_detached();

// Screenshot mode is on when `screenshot_env` is exactly "true" or "1", or
// when any argument (the program path included) is exactly "--screenshot".
bool screenshot_mode_requested(std::optional<std::string_view> screenshot_env,
                               const std::vector<std::string_view>& args);
// Reads the environment and the arguments; when on, sets the process flag
// and prints "Screenshot mode enabled: running as a normal window".
bool detect_screenshot_mode(int argc, const char* const* argv);

}  // namespace tandrell::shell
