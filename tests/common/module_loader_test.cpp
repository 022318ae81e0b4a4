// The module loader with real modules built into this test binary
// (test_module.cpp, tandrell_program_module): each loaded once for any number
// of threads from its own bytes through a memory file, mapped only from the
// first use on, and refused when its bytes are not a module, lack the entry
// point or carry another ABI.
#include "common/module_loader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_module.h"

TANDRELL_MODULE_BYTES(tandrell_test_module);
TANDRELL_MODULE_BYTES(tandrell_test_module_other);
TANDRELL_MODULE_BYTES(tandrell_test_module_old);

namespace tandrell {
namespace {

std::span<const uint8_t> good() {
  return {tandrell_test_module_bytes, tandrell_test_module_bytes_end};
}

// The lines of /proc/self/maps naming `what`.
std::vector<std::string> mappings_of(const std::string& what) {
  std::ifstream maps("/proc/self/maps");
  std::vector<std::string> found;
  for (std::string line; std::getline(maps, line);) {
    if (line.find(what) != std::string::npos) found.push_back(line);
  }
  return found;
}

// Descriptors of this process that lead to a memory file.
std::vector<std::string> open_memory_files() {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(e.path(), ec).string();
    if (!ec && target.find("memfd:") != std::string::npos) found.push_back(target);
  }
  return found;
}

TEST(ModuleLoader, LoadsItsOwnBytesOnceOnFirstUse) {
  ASSERT_GT(good().size(), 4u);
  EXPECT_EQ(std::string(good().begin(), good().begin() + 4), "\177ELF");
  EXPECT_TRUE(mappings_of("libtandrell_test_module.so").empty());

  std::vector<const ModuleTable*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] {
      seen[i] =
          load_module("libtandrell_test_module.so", good(), "tandrell_test_module", kTestModuleAbi);
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(std::set<const ModuleTable*>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(reinterpret_cast<const TestModuleTable*>(seen[0])->twice(21), 42);

  // Mapped from the sealed memory file only (no file on disk), whose
  // descriptor is closed again.
  const auto maps = mappings_of("libtandrell_test_module.so");
  ASSERT_FALSE(maps.empty());
  for (const auto& line : maps)
    EXPECT_NE(line.find("/memfd:libtandrell_test_module.so"), std::string::npos) << line;
  EXPECT_TRUE(open_memory_files().empty());
}

TEST(ModuleLoader, ModulesLoadedOneAfterTheOtherStayApart) {
  // Each module is opened as /proc/self/fd/N and the descriptor closed, so
  // the next one is given the same N: it must not be taken for the first.
  const ModuleTable* first =
      load_module("libtandrell_test_module.so", good(), "tandrell_test_module", kTestModuleAbi);
  const ModuleTable* second =
      load_module("libtandrell_test_module_other.so",
                  {tandrell_test_module_other_bytes, tandrell_test_module_other_bytes_end},
                  "tandrell_test_module", kTestModuleAbi);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(reinterpret_cast<const TestModuleTable*>(first)->twice(5), 10);
  EXPECT_EQ(reinterpret_cast<const TestModuleTable*>(second)->twice(5), 15);
}

TEST(ModuleLoader, RefusesBytesThatAreNotThisProgramsModule) {
  static const uint8_t garbage[] = "\177ELF but not a shared library";
  struct Case {
    const char* name;
    std::span<const uint8_t> bytes;
    const char* entry;
    const char* error_holds;
  };
  const Case cases[] = {
      {"libtandrell-none.so", {}, "tandrell_test_module", "not built into this program"},
      {"libtandrell-garbage.so",
       {garbage, sizeof garbage},
       "tandrell_test_module",
       "libtandrell-garbage.so"},
      {"libtandrell-old.so",
       {tandrell_test_module_old_bytes, tandrell_test_module_old_bytes_end},
       "tandrell_test_module",
       "another version"},
      {"libtandrell-entry.so", good(), "tandrell_no_such_entry",
       "no entry point tandrell_no_such_entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(load_module(c.name, c.bytes, c.entry, kTestModuleAbi, &error), nullptr);
    EXPECT_NE(error.find(c.error_holds), std::string::npos) << error;
    // The first answer stands: no second attempt, same reason.
    std::string again;
    EXPECT_EQ(load_module(c.name, good(), "tandrell_test_module", kTestModuleAbi, &again), nullptr);
    EXPECT_EQ(again, error);
  }
  EXPECT_TRUE(open_memory_files().empty());
}

}  // namespace
}  // namespace tandrell
