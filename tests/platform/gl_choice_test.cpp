// The program's choice of its own EGL vendor: when it is made, what the
// programs it starts for the user inherit, and what the vendor answers
// through the real libglvnd.
#include "platform/linux/gl_choice.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;
using tandrell::platform::environment_for_other_programs;
using tandrell::platform::keep_gl_driver_out;
using tandrell::platform::make_launch_context;

namespace {

constexpr const char* kVendorFiles = "__EGL_VENDOR_LIBRARY_FILENAMES";
constexpr const char* kVendorDirs = "__EGL_VENDOR_LIBRARY_DIRS";
constexpr const char* kGdkGl = "GDK_GL";

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

bool passes_on(const char* name) {
  const std::string prefix = std::string(name) + "=";
  for (const auto& entry : environment_for_other_programs()) {
    if (entry.rfind(prefix, 0) == 0) return true;
  }
  bool in_context = false;
  GAppLaunchContext* context = make_launch_context();
  char** environment = g_app_launch_context_get_environment(context);
  for (char** e = environment; e && *e; ++e) {
    if (std::string(*e).rfind(prefix, 0) == 0) in_context = true;
  }
  g_strfreev(environment);
  g_object_unref(context);
  return in_context;
}

class GlChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tandrell-gl-choice-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    for (const char* name : {kVendorFiles, kVendorDirs, kGdkGl}) ::unsetenv(name);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    for (const char* name : {kVendorFiles, kVendorDirs, kGdkGl}) ::unsetenv(name);
  }
  // The built vendor and its description, copied beside a program in dir_.
  fs::path install_vendor() {
    fs::copy_file(fs::path(TANDRELL_BUILD_DIR) / "tandrell-egl.json", dir_ / "tandrell-egl.json");
    fs::copy_file(fs::path(TANDRELL_BUILD_DIR) / "libtandrell-egl.so", dir_ / "libtandrell-egl.so");
    return dir_ / "tandrell";
  }
  fs::path dir_;
};

TEST_F(GlChoice, ChoosesTheVendorBesideTheProgramAndKeepsItFromOtherPrograms) {
  keep_gl_driver_out(install_vendor());
  EXPECT_EQ(env(kVendorFiles), (dir_ / "tandrell-egl.json").string());
  EXPECT_EQ(env(kGdkGl), "disable");
  EXPECT_FALSE(passes_on(kVendorFiles));
  EXPECT_FALSE(passes_on(kGdkGl));
  EXPECT_TRUE(passes_on("HOME"));
}

TEST_F(GlChoice, LeavesTheUsersOwnChoicesAlone) {
  struct Case {
    const char* name;
    const char* value;
  };
  for (const Case& c : {Case{kVendorFiles, "/etc/own.json"}, Case{kVendorFiles, ""},
                        Case{kVendorDirs, "/etc/own.d"}}) {
    SCOPED_TRACE(c.name);
    ::setenv(c.name, c.value, 1);
    keep_gl_driver_out(install_vendor());
    EXPECT_EQ(env(c.name), c.value);
    EXPECT_EQ(env(kGdkGl), std::nullopt);
    EXPECT_TRUE(passes_on(c.name));
    TearDown();
    SetUp();
  }
  // A GTK GL setting of the user's is kept, and passed on as theirs.
  ::setenv(kGdkGl, "gles", 1);
  keep_gl_driver_out(install_vendor());
  EXPECT_EQ(env(kGdkGl), "gles");
  EXPECT_TRUE(passes_on(kGdkGl));
  EXPECT_FALSE(passes_on(kVendorFiles));
}

TEST_F(GlChoice, ChoosesNothingWithoutTheVendorBesideTheProgram) {
  // One in the working folder does not count.
  fs::copy_file(fs::path(TANDRELL_BUILD_DIR) / "tandrell-egl.json", dir_ / "tandrell-egl.json");
  const fs::path elsewhere = dir_ / "bin";
  fs::create_directories(elsewhere);
  const fs::path previous = fs::current_path();
  fs::current_path(dir_);
  keep_gl_driver_out(elsewhere / "tandrell");
  fs::current_path(previous);
  EXPECT_EQ(env(kVendorFiles), std::nullopt);
  EXPECT_EQ(env(kGdkGl), std::nullopt);
  // Nor a description without its library: EGL would have no vendor at all.
  keep_gl_driver_out(dir_ / "tandrell");
  EXPECT_EQ(env(kVendorFiles), std::nullopt);
}

// Through the real libglvnd: the displays WebKit asks for initialise, and
// nothing to draw with is offered. libglvnd reads its vendors once per
// process, so this is the only test here that calls EGL.
TEST_F(GlChoice, VendorGivesDisplaysWithoutConfigurationsOrContexts) {
  keep_gl_driver_out(install_vendor());
  const std::string client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  EXPECT_NE(client.find("EGL_EXT_platform_base"), std::string::npos) << client;
  EXPECT_NE(client.find("EGL_MESA_platform_surfaceless"), std::string::npos) << client;

  EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  ASSERT_NE(display, EGL_NO_DISPLAY);
  EGLint configs = -1;
  EXPECT_FALSE(eglGetConfigs(display, nullptr, 0, &configs));
  EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
  EGLint major = 0, minor = 0;
  ASSERT_TRUE(eglInitialize(display, &major, &minor));
  EXPECT_EQ(major * 10 + minor, 15);
  EXPECT_STREQ(eglQueryString(display, EGL_EXTENSIONS), "");
  ASSERT_TRUE(eglGetConfigs(display, nullptr, 0, &configs));
  EXPECT_EQ(configs, 0);
  const EGLint wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
  ASSERT_TRUE(eglChooseConfig(display, wanted, nullptr, 0, &configs));
  EXPECT_EQ(configs, 0);

  ASSERT_TRUE(eglBindAPI(EGL_OPENGL_ES_API));
  EXPECT_EQ(eglCreateContext(display, nullptr, EGL_NO_CONTEXT, nullptr), EGL_NO_CONTEXT);
  EXPECT_EQ(eglGetError(), EGL_BAD_CONFIG);
  EXPECT_EQ(eglCreatePbufferSurface(display, nullptr, nullptr), EGL_NO_SURFACE);
  EXPECT_EQ(eglGetError(), EGL_BAD_CONFIG);
  EXPECT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
  EXPECT_EQ(eglGetError(), EGL_SUCCESS);
  EXPECT_TRUE(eglTerminate(display));
}

}  // namespace
