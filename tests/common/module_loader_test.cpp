// The module loader with real modules built beside this test binary
// (test_module.cpp): found in the executable's folder only, loaded once for
// any number of threads, refused when missing, without entry point or of
// another ABI.
#include "common/module_loader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "test_module.h"

namespace tandrell {
namespace {

TEST(ModuleLoader, LoadsATableFromTheExecutablesFolderOnce) {
  std::vector<const ModuleTable*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] {
      seen[i] = load_module("libtandrell-test-module.so", "tandrell_test_module", kTestModuleAbi);
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(std::set<const ModuleTable*>(seen.begin(), seen.end()).size(), 1u);
  auto* table = reinterpret_cast<const TestModuleTable*>(seen[0]);
  EXPECT_EQ(table->twice(21), 42);
}

TEST(ModuleLoader, RefusesMissingWrongAndForeignModules) {
  struct Case {
    const char* file;
    const char* entry;
    uint32_t abi;
    const char* error_holds;
  };
  const Case cases[] = {
      {"libtandrell-no-such-module.so", "tandrell_test_module", kTestModuleAbi,
       "libtandrell-no-such-module.so"},
      {"libtandrell-test-module-old.so", "tandrell_test_module", kTestModuleAbi, "another version"},
      {"libtandrell-test-module-entry.so", "tandrell_no_such_entry", kTestModuleAbi,
       "no entry point tandrell_no_such_entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string error;
    EXPECT_EQ(load_module(c.file, c.entry, c.abi, &error), nullptr);
    EXPECT_NE(error.find(c.error_holds), std::string::npos) << error;
    // The first answer stands: no second attempt, same reason.
    std::string again;
    EXPECT_EQ(load_module(c.file, c.entry, c.abi, &again), nullptr);
    EXPECT_EQ(again, error);
  }
}

TEST(ModuleLoader, NeverLoadsFromTheWorkingFolder) {
  // A working folder holding a module of the asked name: not looked at.
  const auto dir =
      std::filesystem::temp_directory_path() / ("tandrell-modules-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(executable_folder() + "libtandrell-test-module.so",
                             dir / "libtandrell-test-module-cwd.so",
                             std::filesystem::copy_options::overwrite_existing);
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  std::string error;
  const ModuleTable* t =
      load_module("libtandrell-test-module-cwd.so", "tandrell_test_module", kTestModuleAbi, &error);
  std::filesystem::current_path(before);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(t, nullptr);
  EXPECT_NE(error.find(executable_folder() + "libtandrell-test-module-cwd.so"), std::string::npos)
      << error;
}

TEST(ModuleLoader, ExecutableFolderIsThisBinarysFolder) {
  const std::string folder = executable_folder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  EXPECT_TRUE(std::filesystem::exists(folder + "test_module_loader"));
}

}  // namespace
}  // namespace tandrell
