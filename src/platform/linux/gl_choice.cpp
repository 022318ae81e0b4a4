#include "platform/linux/gl_choice.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace tandrell::platform {

namespace {

constexpr const char* kVendorFiles = "__EGL_VENDOR_LIBRARY_FILENAMES";
constexpr const char* kVendorDirs = "__EGL_VENDOR_LIBRARY_DIRS";
// GTK's own GL (GLX on X11) would load the same driver for a context WebKit
// only asks for to learn that it cannot use it.
constexpr const char* kGdkGl = "GDK_GL";

// Set at all, even empty: the user's word either way.
bool is_set(const char* name) {
  return std::getenv(name) != nullptr;
}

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
  if (!set_for_own_processes(kVendorFiles, value.c_str())) return;
  set_for_own_processes(kGdkGl, "disable");
}

}  // namespace tandrell::platform
