// The running instance holds an flock on "<id>.lock" for its whole life and
// listens on "<id>.sock" beside it. A later start that finds the lock taken
// connects, writes its working folder and arguments (each ended by a NUL
// byte), closes its writing side and waits for "OK". This needs neither a
// session bus nor a display.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/log.h"
#include "platform/single_instance.h"

namespace tandrell::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A hand-over is a few hundred bytes; this bounds what a peer can make us hold.
constexpr std::size_t kMaxMessageBytes = 1 << 20;
// How long the running instance waits for one peer to finish writing.
constexpr auto kPeerDeadline = std::chrono::seconds(2);
// How long a later start keeps trying to reach the running instance, which
// may be between taking the lock and listening, or still starting up.
constexpr auto kConnectDeadline = std::chrono::seconds(1);
// How long a later start waits, once connected, for the running instance to read its message and
// answer "OK".
constexpr auto kReplyDeadline = std::chrono::seconds(10);

std::string errno_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Owns one file descriptor and closes it once. It is move-only, with -1 meaning empty, and
// release() hands the descriptor on without closing it.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  // The path plus its terminating NUL must fit in sun_path (108 bytes on Linux), so a path of
  // exactly that length is refused too.
  if (p.size() >= sizeof(addr.sun_path)) return make_error("socket path too long: " + p);
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

// Milliseconds left until the deadline, for poll. It is clamped at 0, so a passed deadline makes
// poll return at once and the read times out.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Reads until the peer closes its writing side; false on timeout or overflow.
bool read_all(int fd, std::string& out, Clock::time_point deadline, std::size_t cap) {
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, remaining_ms(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    // Checked before appending: with a cap of 16, a 17-byte reply fails even if it would have
    // ended there.
    if (out.size() + static_cast<std::size_t>(n) > cap) return false;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// MSG_NOSIGNAL turns a peer that has closed into a failed send instead of a SIGPIPE; a send of
// zero bytes also counts as a failure, so the loop cannot spin.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A cwd of "/w" with args {"a", ""} encodes as "/w\0a\0\0": each piece ends in a NUL, so empty
// arguments survive.
std::string encode(const SecondInstanceMessage& m) {
  std::string out = m.cwd;
  out.push_back('\0');
  for (const auto& a : m.args) {
    out += a;
    out.push_back('\0');
  }
  return out;
}

std::optional<SecondInstanceMessage> decode(std::string_view bytes) {
  // The trailing NUL makes every find below succeed, so end is never npos; "\0" alone decodes to
  // an empty cwd with no args.
  if (bytes.empty() || bytes.back() != '\0') return std::nullopt;
  SecondInstanceMessage m;
  bool first = true;
  while (!bytes.empty()) {
    const auto end = bytes.find('\0');
    std::string piece(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
    if (first) {
      m.cwd = std::move(piece);
      first = false;
    } else {
      m.args.push_back(std::move(piece));
    }
  }
  return m;
}

class UnixInstanceClaim final : public InstanceClaim {
 public:
  UnixInstanceClaim(Fd lock, Fd listener, std::filesystem::path socket_path, Fd wake_read,
                    Fd wake_write)
      : lock_(std::move(lock)),
        listener_(std::move(listener)),
        socket_path_(std::move(socket_path)),
        wake_read_(std::move(wake_read)),
        wake_write_(std::move(wake_write)) {}

  // One byte on the wake pipe makes the loop's poll return so the thread can be joined. Members
  // are destroyed after this body, so the socket is unlinked while the lock is still held.
  ~UnixInstanceClaim() override {
    if (thread_.joinable()) {
      const char b = 1;
      (void)!::write(wake_write_.get(), &b, 1);
      thread_.join();
    }
    // Only the holder of the lock removes the socket; the lock file stays, so
    // a later start never races with its deletion.
    ::unlink(socket_path_.c_str());
  }

  // Starts the serving thread only once; later calls and an empty handler are ignored. The thread
  // uses this object, which the destructor keeps alive by joining it.
  void serve(SecondInstanceHandler handler) override {
    if (thread_.joinable() || !handler) return;
    thread_ = std::thread([this, handler = std::move(handler)]() { loop(handler); });
  }

 private:
  // Serves peers one at a time, so a stalled peer delays the next one by up to kPeerDeadline. A
  // wake byte or a poll error other than EINTR ends the loop; a failed accept skips only that
  // peer.
  void loop(const SecondInstanceHandler& handler) {
    for (;;) {
      pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
      const int r = ::poll(fds, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || (fds[1].revents & POLLIN) != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      Fd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (peer.get() < 0) continue;
      handle_peer(peer.get(), handler);
    }
  }

  // Peers of another user are refused by their socket credentials. "OK" goes out before the
  // handler runs, so the later start does not wait for it. Exceptions are logged here because one
  // escaping the thread function would end the process.
  static void handle_peer(int fd, const SecondInstanceHandler& handler) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
      log_err("[single-instance] refused a hand-over from another user");
      return;
    }
    std::string bytes;
    if (!read_all(fd, bytes, Clock::now() + kPeerDeadline, kMaxMessageBytes)) return;
    auto message = decode(bytes);
    if (!message) return;
    (void)write_all(fd, "OK");
    try {
      handler(std::move(*message));
    } catch (const std::exception& e) {
      log_errf("[single-instance] hand-over failed: {}", e.what());
    } catch (...) {
      log_err("[single-instance] hand-over failed");
    }
  }

  Fd lock_;
  Fd listener_;
  std::filesystem::path socket_path_;
  Fd wake_read_;
  Fd wake_write_;
  std::thread thread_;
};

// Retries with a fresh socket every 20 ms until kConnectDeadline. Once connect succeeds there is
// no retry: a failed send, or a missing or wrong reply, is an error.
Result<ClaimOutcome> hand_over(const std::filesystem::path& socket_path,
                               const SecondInstanceMessage& message) {
  auto addr = socket_address(socket_path);
  if (!addr.ok()) return addr.take_error();
  const auto connect_deadline = Clock::now() + kConnectDeadline;
  std::string last_error;
  for (;;) {
    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.get() < 0) return make_error(errno_text("socket"));
    if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&addr.value()), sizeof(sockaddr_un)) ==
        0) {
      if (!write_all(s.get(), encode(message))) return make_error(errno_text("send"));
      ::shutdown(s.get(), SHUT_WR);
      std::string reply;
      if (!read_all(s.get(), reply, Clock::now() + kReplyDeadline, 16) || reply != "OK") {
        return make_error("the running instance did not answer");
      }
      return ClaimOutcome(HandedOver{});
    }
    last_error = errno_text("connect");
    if (Clock::now() >= connect_deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return make_error("cannot reach the running instance: " + last_error);
}

}  // namespace

Result<ClaimOutcome> claim_single_instance(const std::filesystem::path& runtime_dir,
                                           const std::string& app_id,
                                           const SecondInstanceMessage& message) {
  const auto lock_path = runtime_dir / (app_id + ".lock");
  const auto socket_path = runtime_dir / (app_id + ".sock");
  // Without the lock file nobody can be found or found out: run unguarded.
  auto unguarded = [](const std::string& why) {
    log_errf("[single-instance] later starts cannot reach this one: {}", why);
    return ClaimOutcome(std::unique_ptr<InstanceClaim>());
  };

  // O_NOFOLLOW refuses a symbolic link in place of the lock file.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return unguarded(errno_text(("open " + lock_path.string()).c_str()));
  // EWOULDBLOCK means another process holds the lock, so the message goes to it; any other flock
  // error means running unguarded.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return unguarded(errno_text("flock"));
    return hand_over(socket_path, message);
  }

  // We hold the lock: a socket left by an instance that was killed is stale.
  ::unlink(socket_path.c_str());
  auto addr = socket_address(socket_path);
  if (!addr.ok()) return unguarded(addr.error());
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return unguarded(errno_text("socket"));
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr.value()),
             sizeof(sockaddr_un)) != 0) {
    return unguarded(errno_text("bind"));
  }
  // The socket is made owner-only after bind; a backlog of 16 queues the starts that arrive while
  // a peer is being served.
  if (::chmod(socket_path.c_str(), 0600) != 0 || ::listen(listener.get(), 16) != 0) {
    const std::string why = errno_text("listen");
    ::unlink(socket_path.c_str());
    return unguarded(why);
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    const std::string why = errno_text("pipe");
    ::unlink(socket_path.c_str());
    return unguarded(why);
  }
  // The claim takes the lock descriptor, so the lock is held for as long as the claim lives.
  std::unique_ptr<InstanceClaim> claim = std::make_unique<UnixInstanceClaim>(
      std::move(lock), std::move(listener), socket_path, Fd(wake[0]), Fd(wake[1]));
  return ClaimOutcome(std::move(claim));
}

// Without a private runtime folder the program runs unguarded, returning an empty claim just as an
// unopenable lock file does.
Result<ClaimOutcome> claim_user_single_instance(const std::string& app_id,
                                                const SecondInstanceMessage& message) {
  auto dir = user_runtime_dir();
  if (!dir.ok()) {
    log_errf("[single-instance] later starts cannot reach this one: {}", dir.error());
    return ClaimOutcome(std::unique_ptr<InstanceClaim>());
  }
  return claim_single_instance(*dir, app_id, message);
}

Result<std::filesystem::path> user_runtime_dir() {
  // A folder passes only if lstat sees a real directory, not a link, owned by the effective user
  // with no group or other permission bits. An existing folder (EEXIST) is accepted only if it
  // passes these checks.
  auto private_dir = [](const std::filesystem::path& p, bool create) -> bool {
    if (create && ::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
  };
  // XDG_RUNTIME_DIR is used only if it is absolute and private; it is never created here.
  if (const char* v = std::getenv("XDG_RUNTIME_DIR"); v != nullptr && v[0] == '/') {
    if (private_dir(v, false)) return std::filesystem::path(v);
  }
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path base = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
  // For example, euid 1000 with TMPDIR unset gives /tmp/tandrell-runtime-1000.
  auto dir = base / ("tandrell-runtime-" + std::to_string(::geteuid()));
  if (private_dir(dir, true)) return dir;
  return make_error("no private runtime folder: " + dir.string());
}

}  // namespace tandrell::platform
