#include <gtest/gtest.h>

#include <date/date.h>

#include "common/time.h"

namespace tandrell {
namespace {

using namespace std::chrono;

Timestamp at(int y, unsigned mo, unsigned d, int h, int mi, int s, std::int64_t ns = 0) {
  return date::sys_days{date::year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s} +
         nanoseconds{ns};
}

TEST(Rfc3339, FormatsWithFewestFractionDigits) {
  struct Case {
    std::int64_t ns;
    const char* db;
  } cases[] = {
      {0, "2024-02-29T12:34:56+00:00"},
      {500000000, "2024-02-29T12:34:56.500+00:00"},
      {250000000, "2024-02-29T12:34:56.250+00:00"},
      {123456000, "2024-02-29T12:34:56.123456+00:00"},
      {123456700, "2024-02-29T12:34:56.123456700+00:00"},
      {1, "2024-02-29T12:34:56.000000001+00:00"},
  };
  for (const auto& c : cases) {
    Timestamp t = at(2024, 2, 29, 12, 34, 56, c.ns);
    EXPECT_EQ(format_rfc3339_db(t), c.db);
    std::string json = c.db;
    json.replace(json.size() - 6, 6, "Z");
    EXPECT_EQ(format_rfc3339_json(t), json);
  }
}

TEST(Rfc3339, ParsesEveryAcceptedForm) {
  Timestamp base = at(2024, 2, 29, 12, 34, 56);
  struct Case {
    const char* text;
    Timestamp want;
  } cases[] = {
      {"2024-02-29T12:34:56Z", base},
      {"2024-02-29t12:34:56z", base},
      {"2024-02-29 12:34:56+00:00", base},
      {"2024-02-29T12:34:56.5Z", base + milliseconds{500}},
      {"2024-02-29T12:34:56.123456789123Z", base + nanoseconds{123456789}},
      {"2024-02-29T18:04:56+05:30", base},
      {"2024-02-29T12:34:56-23:59", base + hours{23} + minutes{59}},
  };
  for (const auto& c : cases) {
    auto r = parse_rfc3339(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.want) << c.text;
  }
}

TEST(Rfc3339, RejectsMalformedTexts) {
  for (const char* text :
       {"", "2024-02-29", "2024-02-29T12:34:56", "2024-02-30T00:00:00Z", "2024-13-01T00:00:00Z",
        "2024-02-29T25:00:00Z", "2024-02-29T12:34:60Z", "2024-02-29T12:34:56+0200",
        "2024-02-29T12:34:56+24:00", "2024-02-29T12:34:56Z ", "2024-02-29T12:34:56.Z",
        "2024-02-29X12:34:56Z", "not a date"}) {
    EXPECT_FALSE(parse_rfc3339(text).ok()) << text;
  }
  EXPECT_EQ(parse_rfc3339("2024-02-29T12:34:56Zjunk").error(), "trailing input");
  EXPECT_EQ(parse_rfc3339("2024-02-29T12").error(), "premature end of input");
}

TEST(Rfc3339, RoundTripsBothForms) {
  Timestamp t = at(1999, 12, 31, 23, 59, 59, 999999900);
  EXPECT_EQ(*parse_rfc3339(format_rfc3339_db(t)), t);
  EXPECT_EQ(*parse_rfc3339(format_rfc3339_json(t)), t);
}

// --- the span of times the program holds ---

TEST(Rfc3339, ReadsTheFirstAndLastSecondOfTheSpan) {
  EXPECT_EQ(*parse_rfc3339("1970-01-01T00:00:00Z"), kEarliestTime);
  EXPECT_EQ(*parse_rfc3339("1970-01-01T01:00:00+01:00"), kEarliestTime);
  EXPECT_EQ(*parse_rfc3339("2262-04-11T23:47:16Z"), kLatestTime);
  EXPECT_EQ(*parse_rfc3339("2262-04-12T00:47:16+01:00"), kLatestTime);
  EXPECT_EQ(format_rfc3339_json(kLatestTime), "2262-04-11T23:47:16Z");
  EXPECT_EQ(*parse_rfc3339(format_rfc3339_db(kLatestTime)), kLatestTime);
  // The last whole second that the nanoseconds reach.
  EXPECT_LT(Timestamp::max() - kLatestTime, seconds{1});
}

TEST(Rfc3339, RefusesTimesOutsideTheSpanInsteadOfWrapping) {
  for (const char* text :
       {"2262-04-11T23:47:16.000000001Z", "2262-04-11T23:47:17Z", "2262-04-12T00:00:00Z",
        "2262-04-11T23:47:16-00:01", "9999-12-31T23:59:59.999999999Z",
        "1969-12-31T23:59:59.999999999Z", "1970-01-01T00:00:00+00:01", "1677-09-21T00:12:44Z",
        "0000-01-01T00:00:00Z"}) {
    auto r = parse_rfc3339(text);
    if (r.ok()) {
      ADD_FAILURE() << text << " read as " << format_rfc3339_json(*r);
      continue;
    }
    EXPECT_EQ(r.error(), "input is out of range") << text;
  }
}

}  // namespace
}  // namespace tandrell
