#include "common/private_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "common/log.h"

namespace tandrell::files {
namespace fs = std::filesystem;

namespace {

Error system_error(int err) {
  return make_error(std::strerror(err));
}

Status write_all(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    done += std::size_t(n);
  }
  return {};
}

// Pieces in which a large file is handed to the disk while it is written.
constexpr std::size_t kWritePiece = std::size_t(1) << 20;

// Writes `bytes` and starts writing each piece out as soon as it is in the
// page cache, so the disk works while the rest is still being copied and the
// fsync that makes the file durable has less left to wait for (a copied
// 4 MB picture waited for it before its row was stored).
Status write_out(int fd, std::span<const std::uint8_t> bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const std::size_t n = std::min(kWritePiece, bytes.size() - done);
    if (auto st = write_all(fd, bytes.data() + done, n); !st) return st;
    // Only a head start: durability still comes from the fsync.
    if (n == kWritePiece) (void)::sync_file_range(fd, off_t(done), off_t(n), SYNC_FILE_RANGE_WRITE);
    done += n;
  }
  return {};
}

// A temporary file beside `target`, created 0600 and open for writing.
struct TempFile {
  std::string path;
  int fd = -1;

  static Result<TempFile> beside(const fs::path& target) {
    TempFile t;
    // A short fixed stem: the target's own name may already be as long as
    // the file system allows.
    t.path = (target.parent_path() / (std::string(kPartialPrefix) + "XXXXXX")).string();
    t.fd = ::mkostemp(t.path.data(), O_CLOEXEC);
    if (t.fd < 0) return system_error(errno);
    return t;
  }

  // Flushes and closes; the data is on disk before the name points to it.
  Status finish() {
    const int fd_to_close = fd;
    fd = -1;
    if (::fsync(fd_to_close) != 0 && errno != EINVAL) {
      const int err = errno;
      ::close(fd_to_close);
      return system_error(err);
    }
    if (::close(fd_to_close) != 0) return system_error(errno);
    return {};
  }

  void discard() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (!path.empty()) ::unlink(path.c_str());
    path.clear();
  }
};

// After a rename, the new name is durable only once its folder is: without
// this a power loss could leave a committed row naming a file that is not
// there. File systems that cannot flush a folder say so with EINVAL.
Status sync_folder_of(const fs::path& file) {
  const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return system_error(errno);
  Status st;
  if (::fsync(fd) != 0 && errno != EINVAL) st = system_error(errno);
  ::close(fd);
  return st;
}

}  // namespace

Result<int> open_own_dir(const fs::path& dir) {
  // Missing parents are made 0700 as well, as the XDG rules ask of a
  // program that creates its base folder.
  fs::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    if (prefix == prefix.root_path()) continue;
    if (::mkdir(prefix.c_str(), kPrivateDirMode) != 0 && errno != EEXIST) {
      return system_error(errno);
    }
  }
  // A path descriptor: the folder needs no rights of ours to be found.
  const int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  const int err = errno;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return make_error(dir.string() + " is a symbolic link, not a folder of the program's own");
  }
  return system_error(err);
}

namespace {

// `path` to `mode` unless it is a link, which keeps its own.
bool chmod_unless_link(const fs::path& path, mode_t mode) {
  return ::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

Status ensure_private_dir(const fs::path& dir) {
  auto fd = open_own_dir(dir);
  if (!fd) return fd.take_error();
  struct stat st {};
  const bool wide = ::fstat(*fd, &st) == 0 && (st.st_mode & 077) != 0;
  ::close(*fd);
  if (wide && !chmod_unless_link(dir, kPrivateDirMode)) {
    // A folder that cannot be tightened (a file system without rights, say)
    // still holds the files: say so rather than refuse to work.
    log_errf("Could not make {} private: {}", dir.string(), std::strerror(errno));
  }
  return {};
}

Status make_file_private(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return errno == ENOENT ? Status{} : system_error(errno);
  if (!S_ISREG(st.st_mode) || (st.st_mode & 077) == 0) return {};
  if (!chmod_unless_link(file, st.st_mode & kPrivateFileMode)) return system_error(errno);
  return {};
}

std::size_t make_tree_private(const fs::path& root) {
  std::size_t changed = 0;
  auto tighten = [&changed](const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || (st.st_mode & 077) == 0) return;
    mode_t mode = 0;
    if (S_ISDIR(st.st_mode)) {
      mode = kPrivateDirMode;
    } else if (S_ISREG(st.st_mode)) {
      mode = st.st_mode & kPrivateFileMode;
    } else {
      return;  // links and the like keep theirs
    }
    if (chmod_unless_link(p, mode)) ++changed;
  };
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(root, ec))) return 0;
  tighten(root);
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    tighten(it->path());
  }
  return changed;
}

Status write_file_atomically(const fs::path& path, std::span<const std::uint8_t> bytes) {
  auto temp = TempFile::beside(path);
  if (!temp) return temp.take_error();
  Status st = write_out(temp->fd, bytes);
  if (st) st = temp->finish();
  if (st && ::rename(temp->path.c_str(), path.c_str()) != 0) st = system_error(errno);
  if (st) temp->path.clear();
  temp->discard();
  if (st) st = sync_folder_of(path);
  return st;
}

Status copy_file_atomically(const fs::path& source, const fs::path& target) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return system_error(errno);
  auto temp = TempFile::beside(target);
  if (!temp) {
    ::close(in);
    return temp.take_error();
  }
  Status st;
  std::array<std::uint8_t, 1 << 16> buffer;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      st = system_error(errno);
      break;
    }
    if (n == 0) break;
    st = write_all(temp->fd, buffer.data(), std::size_t(n));
    if (!st) break;
  }
  ::close(in);
  if (st) st = temp->finish();
  // Never replaces a file that is already there.
  if (st) {
    if (::renameat2(AT_FDCWD, temp->path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) ==
        0) {
      temp->path.clear();
    } else if (errno == EINVAL || errno == ENOSYS) {
      if (::link(temp->path.c_str(), target.c_str()) != 0) st = system_error(errno);
    } else {
      st = system_error(errno);
    }
  }
  temp->discard();  // after a link, only the temporary name goes
  if (st) st = sync_folder_of(target);
  return st;
}

void remove_partial_files(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(kPartialPrefix)) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

}  // namespace tandrell::files
