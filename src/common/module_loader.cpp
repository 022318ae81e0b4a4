#include "common/module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>

#include "common/log.h"

namespace tandrell {
namespace {

struct Attempt {
  const ModuleTable* table = nullptr;
  std::string error;
};

std::mutex g_mutex;
std::map<std::string, Attempt>& attempts() {
  static auto* map = new std::map<std::string, Attempt>();  // outlives static destructors
  return *map;
}

Attempt try_load(const std::string& file, const char* entry, uint32_t abi) {
  Attempt a;
  const std::string folder = executable_folder();
  if (folder.empty()) {
    a.error = "the program's own folder is unknown";
    return a;
  }
  const std::string path = folder + file;
  // RTLD_LOCAL keeps the module's libraries out of the program's symbol
  // lookups; RTLD_NOW reports a missing library here instead of at a call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    a.error = why != nullptr ? why : path + ": cannot be loaded";
    return a;
  }
  using Entry = const ModuleTable* (*)();
  auto fn = reinterpret_cast<Entry>(dlsym(handle, entry));
  if (fn == nullptr) {
    a.error = path + ": no entry point " + entry;
    return a;
  }
  const ModuleTable* table = fn();
  if (table == nullptr || table->abi != abi) {
    a.error = path + ": built for another version of the program";
    return a;
  }
  a.table = table;
  return a;
}

}  // namespace

std::string executable_folder() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0 || n >= ssize_t(sizeof buf - 1)) return {};
  std::string path(buf, size_t(n));
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash + 1);
}

const ModuleTable* load_module(const char* file, const char* entry, uint32_t abi,
                               std::string* error) {
  std::lock_guard lock(g_mutex);
  auto& map = attempts();
  auto it = map.find(file);
  if (it == map.end()) {
    const auto start = std::chrono::steady_clock::now();
    it = map.emplace(file, try_load(file, entry, abi)).first;
    if (it->second.table == nullptr) {
      log_errf("[modules] {} is unavailable: {}", file, it->second.error);
    } else {
      const std::chrono::duration<double, std::milli> took =
          std::chrono::steady_clock::now() - start;
      log_outf("[modules] {} loaded in {:.1f} ms", file, took.count());
    }
  }
  if (error != nullptr) *error = it->second.error;
  return it->second.table;
}

}  // namespace tandrell
