// The log file: redirection with its header and rotation, the tail that
// get_log_content returns, and screenshot-mode detection.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "common/log.h"
#include "shell/process_flags.h"
#include "shell/shell_commands.h"
#include "shell/startup_log.h"
#include "support/test_env.h"

namespace tandrell::testing {
namespace {

class LogFileTest : public ::testing::Test {
 protected:
  std::filesystem::path log() const {
    return folders.local() / "com.tandrell.app" / "logs" / "tandrell.log";
  }
  ScopedKnownFolders folders;
};

// A log of `size` bytes made of lines of `line_length` bytes (line feed included).
std::string lines_of(std::size_t size, std::size_t line_length) {
  std::string out;
  for (std::size_t i = 0; out.size() < size; ++i) {
    std::string line = std::to_string(i) + ":";
    line.resize(line_length - 1, 'x');
    out += line + "\n";
  }
  out.resize(size);
  return out;
}

TEST_F(LogFileTest, TailEdgeCases) {
  EXPECT_EQ(shell::get_log_content(), "") << "no log file";
  EXPECT_EQ(shell::log_file_path(), log());

  // Exactly 4096 bytes: returned whole.
  std::string exact = lines_of(4096, 64);
  write_file(log(), exact);
  EXPECT_EQ(shell::get_log_content(), exact);

  // 5000 bytes, the cut (byte 904) inside a line: starts after the next line feed.
  std::string mid = lines_of(5000, 100);  // lines begin at multiples of 100
  write_file(log(), mid);
  EXPECT_EQ(shell::get_log_content(), mid.substr(1000));

  // 5000 bytes, the cut at the first byte of a line: that line is dropped too.
  std::string at_start = std::string(903, 'a') + "\n" + lines_of(5000 - 904, 50);
  ASSERT_EQ(at_start.size(), 5000u);
  write_file(log(), at_start);
  EXPECT_EQ(shell::get_log_content(), at_start.substr(904 + 50));

  // No line feed in the tail: the whole tail.
  std::string one_line(6000, 'z');
  write_file(log(), one_line);
  EXPECT_EQ(shell::get_log_content(), std::string(4096, 'z'));
}

TEST_F(LogFileTest, ACutInsideACharacterKeepsTheWholeLinesAfterIt) {
  // "é" is two bytes; put its second byte at the offset (5000 - 4096 = 904).
  std::string text = std::string(903, 'a') + "\xc3\xa9" + "rest of line\n" + "next line é\n";
  text += std::string(5000 - text.size() - 1, 'b') + "\n";
  ASSERT_EQ(text.size(), 5000u);
  write_file(log(), text);
  EXPECT_EQ(shell::get_log_content(), text.substr(text.find("next line")));
}

TEST_F(LogFileTest, InvalidBytesAfterTheCutAreMarkedAndTheRestKept) {
  std::string text = std::string(999, 'a') + "\n" + "bad \xff byte\n" + std::string(4000, 'c');
  write_file(log(), text);
  EXPECT_EQ(shell::get_log_content(), "bad \xef\xbf\xbd byte\n" + std::string(4000, 'c'));
  // A short log that is not text as a whole.
  write_file(log(), "one \xc3\n\xfe two\n");
  EXPECT_EQ(shell::get_log_content(), "one \xef\xbf\xbd\n\xef\xbf\xbd two\n");
}

TEST_F(LogFileTest, RotationHappensOnlyAboveTheThreshold) {
  const auto folder = log().parent_path();
  write_file(log(), std::string(5'242'880, 'a'));
  shell::rotate_log_if_needed(folder);
  EXPECT_TRUE(std::filesystem::exists(log()));
  EXPECT_FALSE(std::filesystem::exists(folder / "tandrell.log.1"));

  write_file(folder / "tandrell.log.1", "older generation");
  write_file(log(), std::string(5'242'881, 'b'));
  shell::rotate_log_if_needed(folder);
  EXPECT_FALSE(std::filesystem::exists(log()));
  EXPECT_EQ(std::filesystem::file_size(folder / "tandrell.log.1"), 5'242'881u);
}

TEST(LogHeaderTest, LocalDateAndTimeAndPath) {
  const char* old_tz = std::getenv("TZ");
  std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(shell::log_header(1741356309, "/x/tandrell.log"),
            "\n=== Tandrell started 2025-03-07 14:05:09 (logging to /x/tandrell.log) ===\n");
  if (old_tz) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// Runs one "start" in a child process, which points its own streams at the log.
void run_child_start(const char* line) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto file = shell::redirect_std_streams_to_log();
    if (!file) _exit(3);
    log_out(line);
    log_err(std::string(line) + " on stderr");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(LogFileTest, EveryRunAppendsAfterAnEmptyLineAndItsHeader) {
  run_child_start("first run");
  run_child_start("second run");
  const std::string text = read_file(log());
  const std::string header_start = "\n=== Tandrell started ";
  const std::string header_end = " (logging to " + log().string() + ") ===\n";
  ASSERT_TRUE(text.starts_with(header_start)) << text;
  auto first_end = text.find(header_end);
  ASSERT_NE(first_end, std::string::npos) << text;
  std::string after = text.substr(first_end + header_end.size());
  EXPECT_TRUE(after.starts_with("first run\nfirst run on stderr\n" + header_start)) << after;
  EXPECT_TRUE(text.ends_with(header_end + "second run\nsecond run on stderr\n")) << text;
}

// A start while another run writes the log, such as a later start that hands
// over to the running program, leaves the log where it is however large: the
// running program goes on writing the file that "Report a bug" reads. Once
// that run has ended, the next start rotates it.
TEST_F(LogFileTest, ALaterStartLeavesTheLogTheRunningProgramWrites) {
  int ready[2];
  int go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t running = fork();
  ASSERT_GE(running, 0);
  if (running == 0) {
    if (!shell::redirect_std_streams_to_log()) _exit(3);
    char c = 'r';
    if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) _exit(4);
    log_out("still running");
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  {
    std::ofstream grow(log(), std::ios::app);
    grow << std::string(5'242'881, 'a') << "\n";
  }
  run_child_start("later start");
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(running, &status, 0), running);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);

  const auto rotated = log().parent_path() / "tandrell.log.1";
  EXPECT_FALSE(std::filesystem::exists(rotated));
  const std::string text = read_file(log());
  EXPECT_NE(text.find("later start\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("still running\n"));

  run_child_start("next run");
  EXPECT_EQ(std::filesystem::file_size(rotated), text.size());
  EXPECT_TRUE(read_file(log()).ends_with("next run on stderr\n"));
}

TEST_F(LogFileTest, ALogThatCannotBeOpenedLeavesTheStreamsAlone) {
  std::filesystem::create_directories(log());  // a folder in the file's place
  EXPECT_FALSE(shell::redirect_std_streams_to_log().has_value());
}

// Links in place of the program's folder, the log folder or the log lead to
// the user's own files: the log is not written through them, nothing they
// lead to is made private, and the start's own error stream says why.
TEST_F(LogFileTest, LinksInPlaceOfTheLogAreNotFollowed) {
  namespace fs = std::filesystem;
  const auto app = folders.local() / "com.tandrell.app";
  const auto mine = folders.root() / "home" / "notes";
  auto snapshot = [&mine] {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(mine)) {
      struct stat st {};
      ::lstat(e.path().c_str(), &st);
      out[e.path().string()] = std::to_string(st.st_mode & 0777) + ":" +
                               (e.is_regular_file() ? read_file(e.path()) : std::string());
    }
    struct stat st {};
    ::lstat(mine.c_str(), &st);
    out["."] = std::to_string(st.st_mode & 0777);
    return out;
  };
  const std::pair<fs::path, fs::path> links[] = {
      {app, mine}, {app / "logs", mine}, {log(), mine / "tandrell.log"}};
  for (const auto& [link, target] : links) {
    SCOPED_TRACE(link.string());
    fs::remove_all(app);
    fs::remove_all(mine);
    write_file(mine / "tandrell.log", "my notes\n");
    write_file(mine / "logs" / "tandrell.log", "more notes\n");
    for (const auto& e : fs::recursive_directory_iterator(mine)) {
      ::chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
    }
    ::chmod(mine.c_str(), 0755);
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
    const auto before = snapshot();

    const auto err = folders.root() / "err.txt";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) _exit(4);
      auto file = shell::redirect_std_streams_to_log();
      log_out("written by the program");
      log_err("written by the program");
      _exit(file ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << "the log was redirected through the link";
    EXPECT_EQ(snapshot(), before);
    const std::string said = read_file(err);
    EXPECT_NE(said.find("is a symbolic link"), std::string::npos) << said;
    EXPECT_TRUE(fs::is_symlink(link));
    // Nor does "Report a bug" read the user's file as the log.
    EXPECT_EQ(shell::get_log_content().find("notes"), std::string::npos);
  }
}

TEST(ScreenshotModeTest, OnlyExactWordsAndArgumentsTurnItOn) {
  using Args = std::vector<std::string_view>;
  const Args plain = {"/usr/bin/tandrell"};
  EXPECT_TRUE(shell::screenshot_mode_requested("true", plain));
  EXPECT_TRUE(shell::screenshot_mode_requested("1", plain));
  for (std::string_view v : {"True", "TRUE", "yes", "0", "", " 1", "true "}) {
    EXPECT_FALSE(shell::screenshot_mode_requested(v, plain)) << v;
  }
  EXPECT_FALSE(shell::screenshot_mode_requested(std::nullopt, plain));
  EXPECT_TRUE(shell::screenshot_mode_requested(std::nullopt, {"--screenshot"}));
  EXPECT_TRUE(shell::screenshot_mode_requested(std::nullopt, {"/bin/t", "a", "--screenshot"}));
  EXPECT_FALSE(shell::screenshot_mode_requested(std::nullopt, {"/bin/t", "--screenshot=1"}));
  EXPECT_FALSE(shell::screenshot_mode_requested(std::nullopt, {"/bin/t", "--Screenshot"}));
}

TEST(ScreenshotModeTest, DetectionSetsTheFlagAndSaysSo) {
  const char* argv[] = {"/bin/t", "--screenshot"};
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(shell::detect_screenshot_mode(2, argv));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Screenshot mode enabled: running as a normal window\n");
  EXPECT_TRUE(screenshot_mode.load());
  screenshot_mode.store(false);
}

}  // namespace
}  // namespace tandrell::testing
