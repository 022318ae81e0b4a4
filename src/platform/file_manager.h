// Shows a file in the desktop's file manager. Linux: the file manager's
// org.freedesktop.FileManager1.ShowItems over the session bus; without one,
// the folder that holds the file is opened, never the file itself (opening a
// file would open or run it). Paths travel as file URIs, never through a shell.
#pragma once

#include <filesystem>
#include <memory>

#include "common/result.h"

namespace tandrell::platform {

class FileManager {
 public:
  virtual ~FileManager() = default;
  // Any thread; returns once the request is handed over (the file manager
  // opens its window by itself).
  virtual Status show_item(const std::filesystem::path& path) const = 0;
};

// The process-wide file manager. Until set_file_manager() is called there is
// none, and every request fails.
const FileManager& file_manager();
void set_file_manager(std::shared_ptr<const FileManager> manager);

// The desktop's file manager over D-Bus (Linux platform library).
std::shared_ptr<const FileManager> make_desktop_file_manager();

}  // namespace tandrell::platform
