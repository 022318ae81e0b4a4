/*
 * Formats and parses RFC 3339 date-times in UTC. format_with splits a nanosecond time point into a
 * civil date, using the date library, and a time of day, then adds the shortest fraction and the
 * zone text that the two public formatters choose. parse_rfc3339 walks the text with a Cursor:
 * digits and expect advance it and return the first failure. The date and time fields are
 * range-checked only once the whole text has been read. The result is then built in whole seconds,
 * checked against kEarliestTime..kLatestTime, and the nanoseconds are added last.
 */
#include "common/time.h"

#include <date/date.h>
#include <fmt/format.h>

namespace tandrell {
namespace {

constexpr const char* kPrematureEnd = "premature end of input";
constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kOutOfRange = "input is out of range";
constexpr const char* kTrailing = "trailing input";

std::string format_with(Timestamp t, std::string_view zone) {
  using namespace std::chrono;
  // floor, not a cast, so the day starts at or before t and since_midnight is never negative, even
  // for a time before the epoch.
  auto day = floor<days>(t);
  date::year_month_day ymd{day};
  auto since_midnight = t - day;
  auto h = duration_cast<hours>(since_midnight);
  auto m = duration_cast<minutes>(since_midnight - h);
  auto s = duration_cast<seconds>(since_midnight - h - m);
  auto ns = (since_midnight - h - m - s).count();
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(ymd.year()),
                                unsigned(ymd.month()), unsigned(ymd.day()), h.count(), m.count(),
                                s.count());
  // For example, 123000000 ns gives ".123", 123456000 gives ".123456", and 5 gives ".000000005";
  // zero gives no fraction at all.
  if (ns != 0) {
    if (ns % 1000000 == 0) {
      out += fmt::format(".{:03}", ns / 1000000);
    } else if (ns % 1000 == 0) {
      out += fmt::format(".{:06}", ns / 1000);
    } else {
      out += fmt::format(".{:09}", ns);
    }
  }
  out += zone;
  return out;
}

// peek reads s[i] unchecked, so every caller tests at_end first.
struct Cursor {
  std::string_view s;
  size_t i = 0;
  bool at_end() const { return i >= s.size(); }
  char peek() const { return s[i]; }
};

// Reads exactly n ASCII digits.
Result<int> digits(Cursor& c, int n) {
  // At most four digits are read, so v cannot overflow; on failure the cursor stays on the
  // offending character.
  int v = 0;
  for (int k = 0; k < n; ++k) {
    if (c.at_end()) return make_error(kPrematureEnd);
    char ch = c.peek();
    if (ch < '0' || ch > '9') return make_error(kInvalid);
    v = v * 10 + (ch - '0');
    ++c.i;
  }
  return v;
}

Status expect(Cursor& c, char want) {
  if (c.at_end()) return make_error(kPrematureEnd);
  if (c.peek() != want) return make_error(kInvalid);
  ++c.i;
  return {};
}

}  // namespace

Timestamp now_utc() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::int64_t now_unix_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t now_unix_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string format_rfc3339_db(Timestamp t) { return format_with(t, "+00:00"); }
std::string format_rfc3339_json(Timestamp t) { return format_with(t, "Z"); }

Result<Timestamp> parse_rfc3339(std::string_view text) {
  using namespace std::chrono;
  Cursor c{text};
// Each use declares both var_r and var in the function's scope, so each name can be used only
// once.
#define TRY_INT(var, n)           \
  auto var##_r = digits(c, n);    \
  if (!var##_r) return var##_r.take_error(); \
  int var = *var##_r;
#define TRY_CHAR(ch)                       \
  if (auto st = expect(c, ch); !st) return std::move(st).take_error();

  TRY_INT(year, 4);
  TRY_CHAR('-');
  TRY_INT(month, 2);
  TRY_CHAR('-');
  TRY_INT(day, 2);
  if (c.at_end()) return make_error(kPrematureEnd);
  if (char sep = c.peek(); sep == 'T' || sep == 't' || sep == ' ') {
    ++c.i;
  } else {
    return make_error(kInvalid);
  }
  TRY_INT(hour, 2);
  TRY_CHAR(':');
  TRY_INT(minute, 2);
  TRY_CHAR(':');
  TRY_INT(second, 2);

  std::int64_t nanos = 0;
  // For example, ".5" ends the loop with count 1 and nanos 5, and the padding loop makes that
  // 500000000. Digits past the ninth are consumed but dropped, so the value is truncated, not
  // rounded.
  if (!c.at_end() && c.peek() == '.') {
    ++c.i;
    int count = 0;
    while (!c.at_end() && c.peek() >= '0' && c.peek() <= '9') {
      if (count < 9) nanos = nanos * 10 + (c.peek() - '0');
      ++count;
      ++c.i;
    }
    // A dot with no digits after it is an error.
    if (count == 0) return make_error(c.at_end() ? kPrematureEnd : kInvalid);
    for (int k = count; k < 9; ++k) nanos *= 10;
  }

  if (c.at_end()) return make_error(kPrematureEnd);
  int offset_minutes = 0;
  char z = c.peek();
  if (z == 'Z' || z == 'z') {
    ++c.i;
  } else if (z == '+' || z == '-') {
    ++c.i;
    TRY_INT(oh, 2);
    TRY_CHAR(':');
    TRY_INT(om, 2);
    // The offset is bounded here, but a month, hour or second is only checked after the whole text
    // has been read.
    if (oh > 23 || om > 59) return make_error(kOutOfRange);
    // For example, "-05:30" gives -330, so 10:00 local becomes 10:00 + 5:30 = 15:30 UTC after the
    // subtraction below.
    offset_minutes = (oh * 60 + om) * (z == '-' ? -1 : 1);
  } else {
    return make_error(kInvalid);
  }
  if (!c.at_end()) return make_error(kTrailing);
#undef TRY_INT
#undef TRY_CHAR

  date::year_month_day ymd{date::year{year}, date::month{unsigned(month)},
                           date::day{unsigned(day)}};
  // ymd.ok() refuses dates such as 02-30; a leap second of 60 is refused as well.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return make_error(kOutOfRange);
  // Checked in whole seconds, which hold every year from 0000 to 9999: in
  // nanoseconds the later ones would wrap into the past.
  const sys_seconds utc = date::sys_days{ymd} + hours{hour} + minutes{minute} + seconds{second} -
                          minutes{offset_minutes};
  const sys_seconds first = floor<seconds>(kEarliestTime);
  const sys_seconds last = floor<seconds>(kLatestTime);
  // A time on the last second with any fraction would pass kLatestTime, which is a whole second.
  if (utc < first || utc > last || (utc == last && nanos > 0)) return make_error(kOutOfRange);
  return Timestamp{utc} + nanoseconds{nanos};
}

}  // namespace tandrell
