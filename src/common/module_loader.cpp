#include "common/module_loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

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

std::string fd_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// dlopen knows an object by the path it was opened with: a module opened as
// /proc/self/fd/N whose descriptor was closed still owns that name, and a
// later module given the same number would be answered with the first one.
// Moves `fd` to a number no loaded object is named after.
int unused_name(int fd, std::string& why) {
  std::vector<int> held;
  while (true) {
    void* known = dlopen(fd_path(fd).c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (known == nullptr) break;
    dlclose(known);
    const int next = fcntl(fd, F_DUPFD_CLOEXEC, fd + 1);
    held.push_back(fd);
    if (next < 0) {
      why = std::string("cannot move the memory file: ") + std::strerror(errno);
      fd = -1;
      break;
    }
    fd = next;
  }
  dlerror();
  for (int h : held) close(h);
  return fd;
}

Attempt try_load(const std::string& name, std::span<const uint8_t> bytes, const char* entry,
                 uint32_t abi) {
  Attempt a;
  if (bytes.empty()) {
    a.error = name + ": not built into this program";
    return a;
  }
  int fd = memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) {
    a.error = name + ": no memory file: " + std::strerror(errno);
    return a;
  }
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      a.error = name + ": cannot fill the memory file: " + std::strerror(n < 0 ? errno : ENOSPC);
      close(fd);
      return a;
    }
    done += size_t(n);
  }
  // Sealed, the file dlopen maps can no longer change under it.
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
    a.error = name + ": cannot seal the memory file: " + std::strerror(errno);
    close(fd);
    return a;
  }
  fd = unused_name(fd, a.error);
  if (fd < 0) {
    a.error = name + ": " + a.error;
    return a;
  }
  // RTLD_LOCAL keeps the module's libraries out of the program's symbol
  // lookups; RTLD_NOW reports a missing library here instead of at a call.
  // The mapping keeps the file alive once its descriptor is closed.
  void* handle = dlopen(fd_path(fd).c_str(), RTLD_NOW | RTLD_LOCAL);
  close(fd);
  if (handle == nullptr) {
    const char* why = dlerror();
    a.error = name + ": " + (why != nullptr ? why : "cannot be loaded");
    return a;
  }
  using Entry = const ModuleTable* (*)();
  auto fn = reinterpret_cast<Entry>(dlsym(handle, entry));
  if (fn == nullptr) {
    a.error = name + ": no entry point " + entry;
    return a;
  }
  const ModuleTable* table = fn();
  if (table == nullptr || table->abi != abi) {
    a.error = name + ": built for another version of the program";
    return a;
  }
  a.table = table;
  return a;
}

}  // namespace

const ModuleTable* load_module(const char* name, std::span<const uint8_t> bytes, const char* entry,
                               uint32_t abi, std::string* error) {
  std::lock_guard lock(g_mutex);
  auto& map = attempts();
  auto it = map.find(name);
  if (it == map.end()) {
    const auto start = std::chrono::steady_clock::now();
    it = map.emplace(name, try_load(name, bytes, entry, abi)).first;
    if (it->second.table == nullptr) {
      log_errf("[modules] {} is unavailable: {}", name, it->second.error);
    } else {
      const std::chrono::duration<double, std::milli> took =
          std::chrono::steady_clock::now() - start;
      log_outf("[modules] {} loaded in {:.1f} ms", name, took.count());
    }
  }
  if (error != nullptr) *error = it->second.error;
  return it->second.table;
}

}  // namespace tandrell
