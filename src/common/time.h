// RFC 3339 date-times in UTC with nanosecond resolution. The database form ends
// with "+00:00", the JSON form with "Z"; both carry a fraction only when the
// nanoseconds are not zero, with the fewest of 3, 6 or 9 digits that hold it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tandrell {

using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

// The times the program holds, and the only ones it reads: from the Unix
// epoch to the last whole second that 64-bit nanoseconds reach. Sync records
// carry whole seconds of the same span (the codec's LAST_SECOND), so a time
// one device holds is one that every other takes, and one from past it is
// refused instead of wrapping into the 1600s.
inline constexpr Timestamp kEarliestTime{};
inline constexpr Timestamp kLatestTime{std::chrono::seconds{9'223'372'036}};  // 2262-04-11T23:47:16Z

Timestamp now_utc();
std::int64_t now_unix_seconds();
std::int64_t now_unix_millis();

std::string format_rfc3339_db(Timestamp t);    // 2024-02-29T12:34:56.123+00:00
std::string format_rfc3339_json(Timestamp t);  // 2024-02-29T12:34:56.123Z

// Date and time separated by "T", "t" or a blank; any number of fraction
// digits (the first nine count); "Z", "z" or an offset "+hh:mm"/"-hh:mm" of at
// most 23:59. Nothing may follow; a time outside kEarliestTime..kLatestTime
// is refused. The error is the parser's short reason ("premature end of
// input", "input contains invalid characters", "input is out of range", ...).
Result<Timestamp> parse_rfc3339(std::string_view text);

}  // namespace tandrell
