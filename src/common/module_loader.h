// Modules of this program: shared libraries built with it that hold the code
// needing large libraries (pictures, code highlighting, HTTP), loaded on first
// use so that starting the program does not map and relocate those libraries.
//
// Each module's bytes are built into the program file itself
// (tandrell_program_module in cmake/subsystems.cmake), so an update of the
// program file ships its modules with it and no file on disk is ever loaded
// as a module. On first use the bytes are copied into an anonymous memory
// file, sealed against change and opened with dlopen; the file's pages in
// the program stay untouched until then. A module is loaded once per process
// and never unloaded. Its entry point is an extern "C" function returning a
// table whose first member is the table's ABI stamp.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

namespace tandrell {

struct ModuleTable {
  uint32_t abi;
};

// The module's table, or nullptr when its bytes do not load, lack `entry` or
// carry another ABI stamp; the reason is logged once and kept in `error`
// (when given). `name` names the module in the log and the memory file.
// Thread-safe; every later call for the same name answers from the first
// attempt.
const ModuleTable* load_module(const char* name, std::span<const uint8_t> bytes, const char* entry,
                               uint32_t abi, std::string* error = nullptr);

// One module's table, loaded on the first get(); a failed load is not
// retried (load_module remembers it). `begin`/`end` bound the bytes built
// into the program.
template <class Table>
class ModuleSlot {
 public:
  constexpr ModuleSlot(const char* name, const uint8_t* begin, const uint8_t* end,
                       const char* entry, uint32_t abi)
      : name_(name), begin_(begin), end_(end), entry_(entry), abi_(abi) {}

  const Table* get(std::string* error = nullptr) {
    if (const Table* t = loaded_.load(std::memory_order_acquire)) return t;
    auto* t =
        reinterpret_cast<const Table*>(load_module(name_, {begin_, end_}, entry_, abi_, error));
    if (t != nullptr) loaded_.store(t, std::memory_order_release);
    return t;
  }
  // The table if a get() has loaded it, without loading.
  const Table* if_loaded() const { return loaded_.load(std::memory_order_acquire); }

 private:
  const char* name_;
  const uint8_t* begin_;
  const uint8_t* end_;
  const char* entry_;
  uint32_t abi_;
  std::atomic<const Table*> loaded_{nullptr};
};

}  // namespace tandrell

// The bytes of the module built by tandrell_program_module(<target> ...),
// between <target>_bytes and <target>_bytes_end.
#define TANDRELL_MODULE_BYTES(target)        \
  extern "C" const uint8_t target##_bytes[]; \
  extern "C" const uint8_t target##_bytes_end[]
