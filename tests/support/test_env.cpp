/*
 * Carries out the test folders the header declares: TempDir makes a fresh folder with mkdtemp and
 * removes it with all it holds, and ScopedKnownFolders points the process-wide known folders at
 * one such folder, passing null at its end. Files are read and written whole, as bytes.
 */
#include "support/test_env.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/known_folders.h"

namespace tandrell::testing {

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable buffer.
  std::string tmpl = (std::filesystem::temp_directory_path() / "tandrell-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken write rights away; give them back before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  // Errors go to ec instead of being thrown, as a destructor must not throw.
  std::filesystem::remove_all(path_, ec);
}

ScopedKnownFolders::ScopedKnownFolders() {
  platform::set_known_folders(platform::make_rooted_known_folders(dir_.path()));
}

ScopedKnownFolders::~ScopedKnownFolders() { platform::set_known_folders(nullptr); }

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // Creating missing parents first lets a test write several levels below a root at once.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace tandrell::testing
