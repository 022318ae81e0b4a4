// Modules of this program: shared libraries built with it that hold the code
// needing large libraries (pictures, code highlighting), loaded on first use
// so that starting the program does not map and relocate those libraries.
//
// A module is looked up only in the folder of the running executable (from
// /proc/self/exe), never in the working folder or a search path, loaded once
// per process and never unloaded. Its entry point is an extern "C" function
// returning a table whose first member is the table's ABI stamp.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace tandrell {

struct ModuleTable {
  uint32_t abi;
};

// The module's table, or nullptr when the module is missing, does not load,
// lacks `entry` or carries another ABI stamp; the reason is logged once and
// kept in `error` (when given). Thread-safe; every later call for the same
// file answers from the first attempt.
const ModuleTable* load_module(const char* file, const char* entry, uint32_t abi,
                               std::string* error = nullptr);

// One module's table, loaded on the first get(); a failed load is not
// retried (load_module remembers it).
template <class Table>
class ModuleSlot {
 public:
  constexpr ModuleSlot(const char* file, const char* entry, uint32_t abi)
      : file_(file), entry_(entry), abi_(abi) {}

  const Table* get(std::string* error = nullptr) {
    if (const Table* t = loaded_.load(std::memory_order_acquire)) return t;
    auto* t = reinterpret_cast<const Table*>(load_module(file_, entry_, abi_, error));
    if (t != nullptr) loaded_.store(t, std::memory_order_release);
    return t;
  }
  // The table if a get() has loaded it, without loading.
  const Table* if_loaded() const { return loaded_.load(std::memory_order_acquire); }

 private:
  const char* file_;
  const char* entry_;
  uint32_t abi_;
  std::atomic<const Table*> loaded_{nullptr};
};

// The folder of the running executable, with a trailing '/', or "" when
// /proc/self/exe cannot be read.
std::string executable_folder();

}  // namespace tandrell
