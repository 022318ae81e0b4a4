// Counts the starts that never reached a working interface: every start adds
// one before the database opens, the web UI's ready signal writes 0. Lives in
// a small JSON file of its own so it works when the database does not.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace tandrell::shell {

struct CrashCounter {
  std::uint32_t consecutive_crashes = 0;
  std::string last_version;

  bool operator==(const CrashCounter&) const = default;
};

// <roaming app data>/com.tandrell.app/crash_counter.json; nothing without
// that folder.
std::optional<std::filesystem::path> crash_counter_path();

// The record in its file form (two-space indent, no final line feed).
std::string crash_counter_to_text(const CrashCounter& record);
// Nothing when the text is not a valid record.
std::optional<CrashCounter> crash_counter_from_text(std::string_view text);

// The stored record, or {0, current version} whenever it cannot be read.
CrashCounter load_crash_counter();
// Errors: "Could not determine data directory" or the system's text.
Status save_crash_counter(const CrashCounter& record);

// Called once by main before the database opens; prints its own lines.
void record_startup();
// The ready signal: stores 0 and prints "[CrashCounter] App ready ...".
Status mark_app_ready();

}  // namespace tandrell::shell
