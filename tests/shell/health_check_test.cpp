// The start-up health check reads the crash record once, after its delay.
#include "shell/health_check.h"

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace tandrell::shell {
namespace {

// This is the fixed start of the warning, and each case appends the count in decimal.
const std::string kLine =
    "[HealthCheck] Renderer has not signalled ready within 30s \u2014 crash counter is still ";

// A warning appears only when consecutive_crashes is a plain integer above zero, and even the
// largest 64-bit unsigned value prints in full. Zero, fraction or exponent forms, negatives,
// strings, booleans, null, a missing key, arrays, a bare number, empty text, non-JSON and cut-off
// text all give nullopt.
TEST(HealthCheck, WarnsOnlyForAWholeCountAboveZero) {
  EXPECT_EQ(health_check_message(R"({"consecutive_crashes": 3, "last_version": "0.3.1"})"),
            kLine + "3");
  EXPECT_EQ(health_check_message(R"({"consecutive_crashes": 18446744073709551615})"),
            kLine + "18446744073709551615");
  for (const char* quiet : {R"({"consecutive_crashes": 0})", R"({"consecutive_crashes": 2.0})",
                            R"({"consecutive_crashes": 2e0})", R"({"consecutive_crashes": -1})",
                            R"({"consecutive_crashes": "2"})", R"({"consecutive_crashes": true})",
                            R"({"consecutive_crashes": null})", R"({"other": 4})", "[3]", "3", "",
                            "not json", R"({"consecutive_crashes": 3)"}) {
    EXPECT_EQ(health_check_message(quiet), std::nullopt) << quiet;
  }
}

TEST(HealthCheck, SleepsThenReadsTheRecordOnce) {
  testing::TempDir dir;
  const auto record = dir.path() / "crash_counter.json";
  testing::write_file(record, "{\n  \"consecutive_crashes\": 2,\n  \"last_version\": \"0.3.1\"\n}");
  std::vector<std::chrono::seconds> slept;
  ::testing::internal::CaptureStderr();
  // The sleep is injected, so the 30 s delay is recorded rather than waited out, and exactly one
  // call is expected.
  run_health_check_with(record, [&](std::chrono::seconds d) { slept.push_back(d); });
  // The warning goes to standard error with a trailing newline.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), kLine + "2\n");
  EXPECT_EQ(slept, std::vector<std::chrono::seconds>{std::chrono::seconds(30)});

  // Missing, empty or not UTF-8: nothing at all.
  for (const std::string& bytes :
       {std::string(), std::string("{\"consecutive_crashes\": 2, \"x\": \"\xff\"}")}) {
    // Both empty text and invalid UTF-8 stay silent, even though the second holds a valid count.
    testing::write_file(record, bytes);
    ::testing::internal::CaptureStderr();
    run_health_check_with(record, [](std::chrono::seconds) {});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  ::testing::internal::CaptureStderr();
  run_health_check_with(dir.path() / "missing.json", [](std::chrono::seconds) {});
  // Passing no path at all is also silent.
  run_health_check_with(std::nullopt, [](std::chrono::seconds) {});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace tandrell::shell
