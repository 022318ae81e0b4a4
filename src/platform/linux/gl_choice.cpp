#include "platform/linux/gl_choice.h"

#include <cstdlib>
#include <string_view>
#include <system_error>

extern char** environ;

namespace tandrell::platform {

namespace {

constexpr const char* kVendorFiles = "__EGL_VENDOR_LIBRARY_FILENAMES";
constexpr const char* kVendorDirs = "__EGL_VENDOR_LIBRARY_DIRS";
// GTK's own GL (GLX on X11) would load the same driver for a context WebKit
// only asks for to learn that it cannot use it.
constexpr const char* kGdkGl = "GDK_GL";

// Names this process set; written once in main before other threads start.
std::vector<std::string>& chosen() {
  static std::vector<std::string> names;
  return names;
}

// Set at all, even empty: the user's word either way.
bool is_set(const char* name) { return std::getenv(name) != nullptr; }

}  // namespace

std::filesystem::path no_gl_vendor_file(const std::filesystem::path& program) {
  return program.parent_path() / "tandrell-egl.json";
}

void keep_gl_driver_out() {
  std::error_code ec;
  // The executable's own folder, never the working folder: a description
  // there would choose the library every start of ours loads.
  auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) keep_gl_driver_out(program);
}

void keep_gl_driver_out(const std::filesystem::path& program) {
  chosen().clear();
  if (is_set(kVendorFiles) || is_set(kVendorDirs)) return;
  std::error_code ec;
  auto vendor = no_gl_vendor_file(program);
  // A description whose library is missing would leave EGL without any
  // vendor, and WebKit stops without a display: then Mesa's stays.
  if (!std::filesystem::is_regular_file(vendor, ec) ||
      !std::filesystem::is_regular_file(program.parent_path() / "libtandrell-egl.so", ec)) {
    return;
  }
  const std::string value = vendor.string();
  // The variable is a list separated by ':'.
  if (value.find(':') != std::string::npos) return;
  if (::setenv(kVendorFiles, value.c_str(), 1) != 0) return;
  chosen().push_back(kVendorFiles);
  if (!is_set(kGdkGl) && ::setenv(kGdkGl, "disable", 1) == 0) chosen().push_back(kGdkGl);
}

std::vector<std::string> environment_for_other_programs() {
  std::vector<std::string> out;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    bool ours = false;
    for (const auto& name : chosen()) {
      if (text.size() > name.size() && text.substr(0, name.size()) == name && text[name.size()] == '=') {
        ours = true;
      }
    }
    if (!ours) out.emplace_back(text);
  }
  return out;
}

GAppLaunchContext* make_launch_context() {
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const auto& name : chosen()) g_app_launch_context_unsetenv(context, name.c_str());
  return context;
}

}  // namespace tandrell::platform
