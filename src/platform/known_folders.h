// Where the program keeps its files. Linux: the XDG base folders; headless:
// fresh temporary folders, so that every test runs in a folder of its own.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

namespace tandrell::platform {

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  // The local application-data folder ($XDG_DATA_HOME, default ~/.local/share).
  virtual std::optional<std::filesystem::path> local_app_data() const = 0;
  // The roaming application-data folder ($XDG_CONFIG_HOME, default ~/.config).
  virtual std::optional<std::filesystem::path> roaming_app_data() const = 0;
  // The user's home folder.
  virtual std::optional<std::filesystem::path> profile() const = 0;
  // A private (0700) temporary folder of the program.
  virtual std::optional<std::filesystem::path> temp() const = 0;
};

// The process-wide folders. Until set_known_folders() is called, every folder
// is unknown, so nothing is written to a place the program did not choose.
const KnownFolders& known_folders();
void set_known_folders(std::shared_ptr<const KnownFolders> folders);

std::shared_ptr<const KnownFolders> make_xdg_known_folders();
// Folders below `root` (local/, roaming/, home/, tmp/), created on demand.
std::shared_ptr<const KnownFolders> make_rooted_known_folders(const std::filesystem::path& root);

}  // namespace tandrell::platform
