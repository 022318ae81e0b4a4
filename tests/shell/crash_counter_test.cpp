/*
 * Tests the crash counter that the shell keeps as a small JSON file in the roaming data folder.
 * record_startup raises the count on every start and saves it, and mark_app_ready sets it back to
 * zero. A fourth count in a row without a ready signal prints a warning and resets. The fixture
 * owns a set of known folders, so each test begins without a record, and start() captures what
 * record_startup prints. The tests cover the exact file text, its private permissions, parsing of
 * stored text, version changes, overflow, and a folder that is missing or cannot be created,
 * including the reply of the signal_app_ready command.
 */
#include "shell/crash_counter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ipc/command_table.h"
#include "platform/known_folders.h"
#include "shell/shell_commands.h"
#include "support/test_env.h"

namespace tandrell::testing {
namespace {

using shell::CrashCounter;

class CrashCounterTest : public ::testing::Test {
 protected:
  // This is the path the shell writes to, rebuilt here so tests can read and write the file
  // directly.
  std::filesystem::path file() const {
    return folders.roaming() / "com.tandrell.app" / "crash_counter.json";
  }
  // Runs record_startup and returns what it printed to standard output.
  std::string start() {
    ::testing::internal::CaptureStdout();
    shell::record_startup();
    return ::testing::internal::GetCapturedStdout();
  }
  ScopedKnownFolders folders;
};

// The saved text uses two-space indentation, keeps the keys in this order and has no trailing
// newline, so any change to the writer's formatting fails here.
TEST_F(CrashCounterTest, FileBytesAreExact) {
  ASSERT_TRUE(shell::save_crash_counter({2, "0.3.1"}).ok());
  EXPECT_EQ(read_file(file()),
            "{\n  \"consecutive_crashes\": 2,\n  \"last_version\": \"0.3.1\"\n}");
}

// Only the user may read what the program keeps, including what an earlier
// build left open to everyone.
TEST_F(CrashCounterTest, TheFileAndItsFolderArePrivate) {
  // Only the permission bits are kept. EXPECT rather than ASSERT lets a failed stat still report
  // its path.
  const auto mode = [](const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  };
  start();
  EXPECT_EQ(mode(file().parent_path()), 0700u);
  EXPECT_EQ(mode(file()), 0600u);

  // Both modes are loosened to world-readable, and the next save must make them private again.
  ASSERT_EQ(::chmod(file().parent_path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(file().c_str(), 0644), 0);
  ASSERT_TRUE(shell::mark_app_ready().ok());
  EXPECT_EQ(mode(file().parent_path()), 0700u);
  EXPECT_EQ(mode(file()), 0600u);
}

TEST_F(CrashCounterTest, FirstStartCountsOneAndReadyResetsToZero) {
  // A missing file counts as zero, so the first start prints #1 and stores the current version.
  EXPECT_EQ(start(), "[CrashCounter] Startup #1 (pessimistic increment)\n");
  EXPECT_EQ(shell::load_crash_counter(), (CrashCounter{1, "0.3.1"}));
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(shell::mark_app_ready().ok());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[CrashCounter] App ready \u2014 counter reset to 0\n");
  EXPECT_EQ(read_file(file()),
            "{\n  \"consecutive_crashes\": 0,\n  \"last_version\": \"0.3.1\"\n}");
}

TEST_F(CrashCounterTest, FourthFailedStartWarnsAndResets) {
  start();
  start();
  // The third start prints #3 with no warning. The fourth adds the warning and stores 0.
  EXPECT_EQ(start(), "[CrashCounter] Startup #3 (pessimistic increment)\n");
  EXPECT_EQ(start(),
            "[CrashCounter] Startup #4 (pessimistic increment)\n"
            "[CrashCounter] WARNING: 4 consecutive crashes detected \u2014 resetting counter\n");
  EXPECT_EQ(shell::load_crash_counter().consecutive_crashes, 0u);
}

TEST_F(CrashCounterTest, AnotherVersionRestartsAtOne) {
  // A record from another version does not carry its count of 3 forward, so this start is #1 and
  // the version is rewritten.
  write_file(file(), R"({"consecutive_crashes": 3, "last_version": "0.2.9"})");
  EXPECT_EQ(start(), "[CrashCounter] Startup #1 (pessimistic increment)\n");
  EXPECT_EQ(shell::load_crash_counter(), (CrashCounter{1, "0.3.1"}));
}

TEST_F(CrashCounterTest, CountWrapsAtTheLargestValue) {
  // 4294967295 is the largest 32-bit unsigned count, so adding one wraps to 0, and that 0 is what
  // gets printed.
  write_file(file(), R"({"consecutive_crashes": 4294967295, "last_version": "0.3.1"})");
  EXPECT_EQ(start(), "[CrashCounter] Startup #0 (pessimistic increment)\n");
}

TEST_F(CrashCounterTest, ReadingAcceptsOnlyValidRecords) {
  struct Case {
    const char* text;
    std::optional<CrashCounter> expected;
  };
  // Accepted: keys in any order with extra keys ignored, a two-element array in field order, and
  // surrounding whitespace. Rejected: a count that is a string, negative, written with a fraction
  // or exponent, or above 4294967295; a version that is not a string; a missing or repeated key;
  // trailing text; an array of the wrong length; empty or cut-off text; and invalid UTF-8.
  const std::vector<Case> cases = {
      {R"({"consecutive_crashes": 2, "last_version": "0.3.1"})", CrashCounter{2, "0.3.1"}},
      {R"({"last_version": "x", "consecutive_crashes": 2, "extra": [1]})", CrashCounter{2, "x"}},
      {"[5, \"0.3.1\"]", CrashCounter{5, "0.3.1"}},
      {" {\"consecutive_crashes\": 1, \"last_version\": \"v\"} \n\t", CrashCounter{1, "v"}},
      {R"({"consecutive_crashes": "2", "last_version": "0.3.1"})", std::nullopt},
      {R"({"consecutive_crashes": -1, "last_version": "0.3.1"})", std::nullopt},
      {R"({"consecutive_crashes": 1.0, "last_version": "0.3.1"})", std::nullopt},
      {R"({"consecutive_crashes": 1e1, "last_version": "0.3.1"})", std::nullopt},
      {R"({"consecutive_crashes": 4294967296, "last_version": "0.3.1"})", std::nullopt},
      {R"({"consecutive_crashes": 1, "last_version": 3})", std::nullopt},
      {R"({"consecutive_crashes": 1})", std::nullopt},
      {R"({"consecutive_crashes": 1, "consecutive_crashes": 2, "last_version": "v"})",
       std::nullopt},
      {R"({"consecutive_crashes": 1, "last_version": "v"} x)", std::nullopt},
      {"[5]", std::nullopt},
      {"[5, \"v\", 1]", std::nullopt},
      {"", std::nullopt},
      {R"({"consecutive_crashes": 1, "last_version": "v)", std::nullopt},
      {"{\"consecutive_crashes\": 1, \"last_version\": \"\xff\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::crash_counter_from_text(c.text), c.expected) << c.text;
  }
}

TEST_F(CrashCounterTest, UnreadableFileCountsFromOne) {
  // A record that does not parse is treated as no record, so counting restarts at 1 and the file
  // is rewritten in the standard form.
  write_file(file(), R"({"consecutive_crashes": "2", "last_version": "0.3.1"})");
  EXPECT_EQ(start(), "[CrashCounter] Startup #1 (pessimistic increment)\n");
  EXPECT_EQ(read_file(file()),
            "{\n  \"consecutive_crashes\": 1,\n  \"last_version\": \"0.3.1\"\n}");
}

TEST_F(CrashCounterTest, ExtraKeysAreDroppedAtTheNextSave) {
  // Only the two known fields are written back, so "x" disappears after one start.
  write_file(file(), R"({"consecutive_crashes": 1, "last_version": "0.3.1", "x": 1})");
  start();
  EXPECT_EQ(read_file(file()),
            "{\n  \"consecutive_crashes\": 2,\n  \"last_version\": \"0.3.1\"\n}");
}

// These known folders report none of their locations, which leaves the counter without any path.
class NoFolders final : public platform::KnownFolders {
 public:
  std::optional<std::filesystem::path> local_app_data() const override { return {}; }
  std::optional<std::filesystem::path> roaming_app_data() const override { return {}; }
  std::optional<std::filesystem::path> profile() const override { return {}; }
  std::optional<std::filesystem::path> temp() const override { return {}; }
};

TEST(CrashCounterNoFolderTest, WithoutARoamingFolderSavingFailsAndStartGoesOn) {
  // The provider is installed process-wide, and the last line sets it back to nullptr so later
  // tests get the normal folders.
  platform::set_known_folders(std::make_shared<NoFolders>());
  EXPECT_FALSE(shell::crash_counter_path().has_value());
  // With nothing to read, loading gives a count of 0 and the current version.
  EXPECT_EQ(shell::load_crash_counter(), (CrashCounter{0, "0.3.1"}));
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  // The count is still raised and printed. Only the save fails; its error goes to standard error
  // and start-up continues.
  shell::record_startup();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[CrashCounter] Startup #1 (pessimistic increment)\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[CrashCounter] Failed to write crash counter: Could not determine data directory\n");

  // The ready signal hands the same text to the web UI.
  ipc::CommandTable t;
  shell::register_shell_commands(t);
  auto state = std::make_shared<AppState>();
  ipc::Dispatcher d(state, std::make_shared<ipc::CommandTable>(std::move(t)));
  std::optional<Result<Json>> got;
  ipc::IpcRequest req;
  req.command = "signal_app_ready";
  req.reply = [&](Result<Json> r) { got.emplace(std::move(r)); };
  d.handle(std::move(req));
  // got is filled only by the reply callback, so this requires that a reply came and that it holds
  // an error.
  ASSERT_TRUE(got && !got->ok());
  EXPECT_EQ(got->error(), "Could not determine data directory");
  platform::set_known_folders(nullptr);
}

TEST_F(CrashCounterTest, AFolderThatCannotBeCreatedGivesTheSystemText) {
  // A regular file where the app folder belongs makes directory creation fail. Only that some
  // system text is returned is checked, because its wording is the platform's.
  write_file(folders.roaming() / "com.tandrell.app", "a file where the folder should be");
  auto st = shell::save_crash_counter({0, "0.3.1"});
  ASSERT_FALSE(st.ok());
  EXPECT_FALSE(st.error().empty());
}

}  // namespace
}  // namespace tandrell::testing
