/*
 * Keeps the process-wide file manager behind a mutex; until one is set, a fallback fails every
 * request with "no file manager".
 */
#include "platform/file_manager.h"

#include <mutex>

namespace tandrell::platform {
namespace {

class NoFileManager final : public FileManager {
 public:
  Status show_item(const std::filesystem::path&) const override {
    return make_error("no file manager");
  }
};

std::mutex g_mutex;
std::shared_ptr<const FileManager> g_manager;

}  // namespace

const FileManager& file_manager() {
  std::lock_guard lock(g_mutex);
  // Made on first use under the lock; giving set_file_manager() null brings the failing fallback
  // back on the next call.
  if (!g_manager) g_manager = std::make_shared<NoFileManager>();
  return *g_manager;
}

void set_file_manager(std::shared_ptr<const FileManager> manager) {
  std::lock_guard lock(g_mutex);
  g_manager = std::move(manager);
}

}  // namespace tandrell::platform
