// The page's script engine without its compilers: set for the program and
// the WebKit processes that inherit its environment, never for the programs
// it starts for the user.
#include "platform/linux/script_jit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/linux/own_environment.h"

namespace tandrell::platform {
namespace {

constexpr const char* kJit = "JSC_useJIT";

// What a program the user starts through us gets: the environment handed to
// spawned programs and the one GIO's launch context adds to or takes from.
struct Passed {
  bool spawned = false;
  bool launched = false;
};

Passed passed_on(const std::string& entry) {
  Passed out;
  for (const auto& e : environment_for_other_programs()) {
    if (e == entry) out.spawned = true;
  }
  GAppLaunchContext* context = make_launch_context();
  char** environment = g_app_launch_context_get_environment(context);
  for (char** e = environment; e && *e; ++e) {
    if (entry == *e) out.launched = true;
  }
  g_strfreev(environment);
  g_object_unref(context);
  return out;
}

class ScriptJit : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv(kJit); }
  void TearDown() override { ::unsetenv(kJit); }
};

TEST_F(ScriptJit, OffForOurWebProcessesOnly) {
  keep_script_jit_out();
  ASSERT_NE(std::getenv(kJit), nullptr);
  EXPECT_STREQ(std::getenv(kJit), "false");
  const Passed ours = passed_on("JSC_useJIT=false");
  EXPECT_FALSE(ours.spawned);
  EXPECT_FALSE(ours.launched);
  // The rest of the environment still goes with them.
  ::setenv("TANDRELL_TEST_OTHER", "kept", 1);
  EXPECT_TRUE(passed_on("TANDRELL_TEST_OTHER=kept").spawned);
  EXPECT_TRUE(passed_on("TANDRELL_TEST_OTHER=kept").launched);
  ::unsetenv("TANDRELL_TEST_OTHER");
}

TEST_F(ScriptJit, TheUsersOwnChoiceStaysAndIsPassedOn) {
  for (const char* value : {"true", "0", ""}) {
    SCOPED_TRACE(value);
    ::setenv(kJit, value, 1);
    keep_script_jit_out();
    EXPECT_STREQ(std::getenv(kJit), value);
    // Theirs before we looked, so theirs to pass on.
    const Passed theirs = passed_on(std::string(kJit) + "=" + value);
    EXPECT_TRUE(theirs.spawned);
    EXPECT_TRUE(theirs.launched);
    ::unsetenv(kJit);
  }
}

}  // namespace
}  // namespace tandrell::platform
