// Launch at login through an XDG autostart entry in a temporary
// $XDG_CONFIG_HOME: what the entry holds, that it comes and goes, and that
// repeating either step changes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/known_folders.h"
#include "platform/launch_at_login.h"
#include "support/test_env.h"

namespace tandrell::platform {
namespace {

namespace fs = std::filesystem;

// XDG_CONFIG_HOME points at a config folder inside a temporary directory, and that folder is not
// created. TearDown puts back the previous value, or removes the variable when there was none.
class XdgAutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old) saved_ = old;
    config_ = dir_.path() / "config";
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }

  // First checks that the XDG known folders resolve to config_, then builds the autostart from
  // that folder and the program path.
  std::shared_ptr<LaunchAtLogin> autostart(const fs::path& program = "/usr/bin/tandrell") {
    auto config = make_xdg_known_folders()->roaming_app_data();
    EXPECT_EQ(config, config_);
    return make_xdg_autostart(*config, program);
  }
  // The entry file that every test checks for existence and content.
  fs::path entry() const { return config_ / "autostart" / "tandrell.desktop"; }

  testing::TempDir dir_;
  fs::path config_;
  std::optional<std::string> saved_;
};

TEST_F(XdgAutostartTest, EnableWritesTheEntryAndDisableRemovesIt) {
  auto a = autostart();
  ASSERT_TRUE(a->is_enabled().ok());
  EXPECT_FALSE(*a->is_enabled());
  // The autostart folder (and $XDG_CONFIG_HOME itself) need not exist yet.
  ASSERT_FALSE(fs::exists(config_));

  ASSERT_TRUE(a->enable().ok());
  EXPECT_TRUE(*a->is_enabled());
  EXPECT_EQ(testing::read_file(entry()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Tandrell\n"
            "Comment=Clipboard manager\n"
            "Exec=\"/usr/bin/tandrell\"\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  struct stat st {};
  ASSERT_EQ(stat(entry().c_str(), &st), 0);
  // Only the owner may read or write the entry.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only the entry is left behind: no temporary file of the atomic write.
  EXPECT_EQ(std::distance(fs::directory_iterator(config_ / "autostart"), fs::directory_iterator{}),
            1);

  ASSERT_TRUE(a->disable().ok());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(*a->is_enabled());
}

TEST_F(XdgAutostartTest, RepeatingAStepChangesNothingAndRemovingAnAbsentEntrySucceeds) {
  auto a = autostart();
  // Disabling succeeds even though neither the entry nor its folder exists.
  EXPECT_TRUE(a->disable().ok());  // nothing there, not even the folder
  ASSERT_TRUE(a->enable().ok());
  const std::string first = testing::read_file(entry());
  ASSERT_TRUE(a->enable().ok());
  // A second enable writes the same bytes as the first.
  EXPECT_EQ(testing::read_file(entry()), first);
  EXPECT_TRUE(*a->is_enabled());
  ASSERT_TRUE(a->disable().ok());
  EXPECT_TRUE(a->disable().ok());
  EXPECT_FALSE(*a->is_enabled());
}

// Any existing entry counts as enabled, even one naming another program; enable then rewrites its
// Exec line.
TEST_F(XdgAutostartTest, EnableReplacesAnEntryOfAnOlderInstallation) {
  testing::write_file(entry(), "[Desktop Entry]\nExec=/old/place/tandrell --flag\n");
  auto a = autostart("/opt/new/tandrell");
  EXPECT_TRUE(*a->is_enabled());
  ASSERT_TRUE(a->enable().ok());
  EXPECT_NE(testing::read_file(entry()).find("\nExec=\"/opt/new/tandrell\"\n"), std::string::npos);
}

TEST_F(XdgAutostartTest, TheExecLineQuotesAndEscapesThePath) {
  struct Case {
    const char* program;
    const char* exec;
  };
  // Inside the quotes, a quote, $, ` or backslash first gets a backslash, and every backslash is
  // then doubled again, while % becomes %%. For example, a"b becomes a\"b and then a\\"b.
  const Case cases[] = {
      {"/opt/My Apps/tandrell", R"(Exec="/opt/My Apps/tandrell")"},
      {"/opt/a\"b/tandrell", R"(Exec="/opt/a\\"b/tandrell")"},
      {"/opt/$HOME`x`/tandrell", R"(Exec="/opt/\\$HOME\\`x\\`/tandrell")"},
      {"/opt/back\\slash/tandrell", R"(Exec="/opt/back\\\\slash/tandrell")"},
      {"/opt/100%/tandrell", R"(Exec="/opt/100%%/tandrell")"},
  };
  for (const Case& c : cases) {
    auto content = autostart_entry(c.program);
    ASSERT_TRUE(content.ok()) << c.program;
    EXPECT_NE(content->find(std::string("\n") + c.exec + "\n"), std::string::npos)
        << c.program << "\n"
        << *content;
  }
  // A path an entry cannot carry is refused and nothing is written.
  EXPECT_FALSE(autostart_entry("relative/tandrell").ok());
  // A path with a newline is refused at enable, and no entry is left.
  auto a = autostart("/opt/line\nbreak/tandrell");
  EXPECT_FALSE(a->enable().ok());
  EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(XdgAutostartTest, AFolderThatCannotBeCreatedIsReported) {
  // A file where the config folder belongs makes folder creation fail.
  testing::write_file(config_, "a file where the folder should be");
  auto a = autostart();
  auto enabled = a->enable();
  ASSERT_FALSE(enabled.ok());
  EXPECT_NE(enabled.error().find("Failed to create"), std::string::npos) << enabled.error();
  EXPECT_FALSE(*a->is_enabled());
  // Disable still succeeds, since there is no entry to remove.
  EXPECT_TRUE(a->disable().ok());
}

TEST(RunningProgram, IsThisTestBinary) {
  auto p = running_program();
  ASSERT_TRUE(p.ok()) << p.error();
  // The path found for the running program names this test binary.
  EXPECT_EQ(p->filename(), "test_xdg_autostart");
}

}  // namespace
}  // namespace tandrell::platform
