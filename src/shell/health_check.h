// A trace of starts whose web UI never signalled ready: 30 seconds after
// set-up, one warning line when the crash counter still counts this start.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tandrell::shell {

inline constexpr std::chrono::seconds kHealthCheckDelay{30};

// The warning for a crash record's text, or nothing when the record holds no
// whole number above 0 under "consecutive_crashes".
std::optional<std::string> health_check_message(std::string_view record_text);

// Sleeps with `sleep`, then reads the record at `record` (nothing without a
// roaming folder) and writes the warning, if any, to standard error.
void run_health_check_with(const std::optional<std::filesystem::path>& record,
                           const std::function<void(std::chrono::seconds)>& sleep);

// The thread body: the real sleep and the crash counter's file, whose path
// the starting thread finds (the known folders are not the thread's to read:
// they may change or go before a late thread runs).
void run_health_check(std::optional<std::filesystem::path> record);

}  // namespace tandrell::shell
