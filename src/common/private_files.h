// The user's history on disk: folders only the user can enter (0700), files
// only the user can read (0600), and files that appear whole or not at all.
// Every function here is safe to call from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>

#include "common/result.h"

namespace tandrell::files {

inline constexpr mode_t kPrivateDirMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;
// How the temporary files of the writes below begin; one left by a process
// that ended mid-write may be removed by remove_partial_files().
inline constexpr const char* kPartialPrefix = ".tandrell-partial-";

// Opens `dir`, one of the program's own folders, made (0700) with any missing
// parents when absent, and changes nothing else. A link in its place leads
// somewhere the program did not choose and is refused ("<dir> is a symbolic
// link, not a folder of the program's own"); links among its parents are the
// user's business and are followed. Returns a path descriptor (O_PATH,
// close-on-exec: for the *at calls) for the caller to close. Error: that
// text or the system's.
Result<int> open_own_dir(const std::filesystem::path& dir);

// Makes `dir` a folder of its own as open_own_dir does, and tightens an
// existing one with wider rights to 0700 (when that fails, a log line says
// so and the folder is used as it is); its parents are not tightened.
Status ensure_private_dir(const std::filesystem::path& dir);

// Tightens an existing file to 0600; a missing file is no error, and neither
// a link nor what it leads to is changed.
Status make_file_private(const std::filesystem::path& file);

// Tightens everything below `root` (itself included) that the group or others
// could read, write or enter: folders to 0700, files to 0600. Links are never
// followed, nor changed. Returns the number of entries changed; what cannot
// be changed is left as it is.
std::size_t make_tree_private(const std::filesystem::path& root);

// Writes `bytes` to `path`, replacing a file of that name only once the new
// one is complete: the data goes to a temporary name in the same folder
// (0600), is flushed, and is then renamed over `path`, and the folder is
// flushed so that the new name survives a power loss. On any failure the
// temporary file is removed and `path` is left as it was. Error: the
// system's text.
Status write_file_atomically(const std::filesystem::path& path,
                             std::span<const std::uint8_t> bytes);

// Copies `source` to a new file `target` the same way; a file already named
// `target` is an error ("File exists").
Status copy_file_atomically(const std::filesystem::path& source,
                            const std::filesystem::path& target);

// Removes the temporary files that writes cut short by the end of a process
// left in `dir`. Only for a folder no other write is using at that moment.
void remove_partial_files(const std::filesystem::path& dir);

}  // namespace tandrell::files
