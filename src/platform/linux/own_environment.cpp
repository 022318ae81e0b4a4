#include "platform/linux/own_environment.h"

#include <cstdlib>
#include <string_view>

extern char** environ;

namespace tandrell::platform {

namespace {

// "NAME=value" of each setting this process made; written in main before
// other threads start.
std::vector<std::string>& made() {
  static std::vector<std::string> entries;
  return entries;
}

// Only the value we set is ours: one set later (a test's own) is passed on.
bool is_ours(std::string_view entry) {
  for (const auto& ours : made()) {
    if (entry == ours) return true;
  }
  return false;
}

std::string_view name_of(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

}  // namespace

bool set_for_own_processes(const char* name, const char* value) {
  if (std::getenv(name) != nullptr) return false;
  if (::setenv(name, value, 1) != 0) return false;
  std::string entry = std::string(name) + "=" + value;
  if (!is_ours(entry)) made().push_back(std::move(entry));
  return true;
}

std::vector<std::string> environment_for_other_programs() {
  std::vector<std::string> out;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (!is_ours(*entry)) out.emplace_back(*entry);
  }
  return out;
}

GAppLaunchContext* make_launch_context() {
  GAppLaunchContext* context = g_app_launch_context_new();
  for (char** entry = environ; entry && *entry; ++entry) {
    if (is_ours(*entry)) {
      g_app_launch_context_unsetenv(context, std::string(name_of(*entry)).c_str());
    }
  }
  return context;
}

}  // namespace tandrell::platform
