// The page's script engine without its compilers and with one marking
// thread: set for the program and the WebKit processes that inherit its
// environment, never for the programs it starts for the user.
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

constexpr const char* kMarkers = "JSC_numberOfGCMarkers";

// Each setting: its variable, the value we set, and what sets it.
struct Setting {
  const char* name;
  const char* value;
  void (*set)();
};
constexpr Setting kSettings[] = {
    {kJit, "false", keep_script_jit_out},
    {kMarkers, "1", mark_script_heap_on_one_thread},
};

class ScriptJit : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& s : kSettings) ::unsetenv(s.name);
  }
  void TearDown() override { SetUp(); }
};

TEST_F(ScriptJit, SetForOurWebProcessesOnly) {
  for (const auto& s : kSettings) {
    SCOPED_TRACE(s.name);
    s.set();
    ASSERT_NE(std::getenv(s.name), nullptr);
    EXPECT_STREQ(std::getenv(s.name), s.value);
    const Passed ours = passed_on(std::string(s.name) + "=" + s.value);
    EXPECT_FALSE(ours.spawned);
    EXPECT_FALSE(ours.launched);
  }
  // The rest of the environment still goes with them.
  ::setenv("TANDRELL_TEST_OTHER", "kept", 1);
  EXPECT_TRUE(passed_on("TANDRELL_TEST_OTHER=kept").spawned);
  EXPECT_TRUE(passed_on("TANDRELL_TEST_OTHER=kept").launched);
  ::unsetenv("TANDRELL_TEST_OTHER");
}

TEST_F(ScriptJit, TheUsersOwnChoiceStaysAndIsPassedOn) {
  for (const auto& s : kSettings) {
    for (const char* value : {"true", "4", ""}) {
      SCOPED_TRACE(std::string(s.name) + "=" + value);
      ::setenv(s.name, value, 1);
      s.set();
      EXPECT_STREQ(std::getenv(s.name), value);
      // Theirs before we looked, so theirs to pass on.
      const Passed theirs = passed_on(std::string(s.name) + "=" + value);
      EXPECT_TRUE(theirs.spawned);
      EXPECT_TRUE(theirs.launched);
      ::unsetenv(s.name);
    }
  }
}

}  // namespace
}  // namespace tandrell::platform
