// What a card dragged out of the window needs from the core: a readable copy
// of a stored picture with its drag icon, a drag icon for any file, a link or
// a text as a file, and showing a file in the file manager.
//
// Every file goes into the program's private drag folder (0700, under
// $XDG_RUNTIME_DIR, else the cache folder): written as a new file that no link
// can redirect, then renamed into place, so a receiver never reads half a
// file. Names from the page are plain names only. Files older than
// kDragFileLifetime are removed whenever a new drag is prepared, and the whole
// folder is emptied when the program starts (not by a later start, which
// hands over to the running program).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "ipc/command_table.h"

namespace tandrell::commands {

inline constexpr std::chrono::minutes kDragFileLifetime{30};
inline constexpr std::uint32_t kDragIconSize = 128;

// The drag folder, created private on first use; fails when no private folder
// can be had (an existing one with other owner or wider rights is not used).
Result<std::filesystem::path> drag_folder();
// Removes everything in the drag folder (at start: no drag survives a
// restart), unless another running program uses the folder too (programs of
// other histories may share a runtime folder). From then on this process
// uses the folder, until it ends.
void clear_drag_folder();

// A name the page gives for a file of the drag folder: not empty, not "." and
// without "..", "/", "\" or NUL.
bool is_plain_file_name(std::string_view name);

Result<std::string> create_drag_icon(const std::filesystem::path& folder, const std::string& path);
Result<std::pair<std::string, std::string>> prepare_image_for_drag(
    const std::filesystem::path& folder, const std::string& source_path,
    const std::string& readable_filename, const std::optional<std::string>& thumbnail_base64);
Result<std::string> create_temp_link_file(const std::filesystem::path& folder,
                                          const std::string& url, const std::string& filename);
Result<std::string> create_temp_text_file(const std::filesystem::path& folder,
                                          const std::string& content, const std::string& filename);
// The picture a native drag shows, named by the page: a picture data URL or a file
// of the drag folder, decoded by the restricted decoder and encoded again as
// PNG no larger than kMaxNativeDragIcon on either side. Empty (the desktop's
// default picture) for anything else or anything that does not decode.
inline constexpr std::uint32_t kMaxNativeDragIcon = 256;
std::vector<std::uint8_t> native_drag_icon(const std::string& image);

// Through platform::file_manager().
Status reveal_in_file_manager(const std::string& path);

void register_drag_out_commands(ipc::CommandTable& table);

}  // namespace tandrell::commands
