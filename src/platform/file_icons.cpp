/*
 * Keeps the process-wide icon provider behind a mutex, falling back to one that finds no icon
 * while none is set.
 */
#include "platform/file_icons.h"

#include <mutex>

namespace tandrell::platform {
namespace {

class NoIcons final : public FileIcons {
 public:
  std::optional<IconPixels> icon_for(const std::filesystem::path&) const override {
    return std::nullopt;
  }
};

std::mutex g_mutex;
std::shared_ptr<const FileIcons> g_icons;

}  // namespace

const FileIcons& file_icons() {
  std::lock_guard lock(g_mutex);
  // Made on first use under the lock, so a lookup before set_file_icons(), or after it was given
  // null, finds nothing.
  if (!g_icons) g_icons = std::make_shared<NoIcons>();
  return *g_icons;
}

void set_file_icons(std::shared_ptr<const FileIcons> icons) {
  std::lock_guard lock(g_mutex);
  g_icons = std::move(icons);
}

}  // namespace tandrell::platform
