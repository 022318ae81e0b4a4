// Every test runs in folders of its own.
#pragma once

#include <filesystem>
#include <string>

namespace tandrell::testing {

// A fresh folder below the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points the process-wide known folders at a fresh TempDir for its lifetime.
class ScopedKnownFolders {
 public:
  ScopedKnownFolders();
  ~ScopedKnownFolders();
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path local() const { return root() / "local"; }
  std::filesystem::path roaming() const { return root() / "roaming"; }

 private:
  TempDir dir_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace tandrell::testing
