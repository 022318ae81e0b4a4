// The running instance holds an flock on "<name>.lock" for its whole life and
// listens on "<name>.sock" beside it, in the history's own folder. A later
// start that finds the lock taken connects, writes its working folder and
// arguments (each ended by a NUL byte), closes its writing side and waits for
// "OK". This needs neither a session bus, nor a display, nor a runtime
// folder: whatever their environment, two starts on one history meet here.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/log.h"
#include "common/private_files.h"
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
constexpr auto kReplyDeadline = std::chrono::seconds(10);

std::string errno_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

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

// The socket's address: its path, or, when that is too long for an address
// (a deep home folder), the same file reached through the open folder.
Result<sockaddr_un> socket_address(int folder_fd, const std::filesystem::path& folder,
                                   const std::string& file) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string p = (folder / file).string();
  if (p.size() >= sizeof(addr.sun_path)) {
    p = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + file;
  }
  if (p.size() >= sizeof(addr.sun_path)) return make_error("socket name too long: " + file);
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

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
    if (out.size() + static_cast<std::size_t>(n) > cap) return false;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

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
  // Without a listener the claim only holds the lock.
  UnixInstanceClaim(Fd folder, Fd lock, Fd listener, std::string socket_name)
      : folder_(std::move(folder)),
        lock_(std::move(lock)),
        listener_(std::move(listener)),
        socket_name_(std::move(socket_name)) {}

  ~UnixInstanceClaim() override {
    if (thread_.joinable()) {
      const char b = 1;
      (void)!::write(wake_write_.get(), &b, 1);
      thread_.join();
    }
    // Only the holder of the lock removes the socket; the lock file stays, so
    // a later start never races with its deletion.
    if (listener_.get() >= 0) ::unlinkat(folder_.get(), socket_name_.c_str(), 0);
  }

  void serve(SecondInstanceHandler handler) override {
    if (thread_.joinable() || !handler || listener_.get() < 0) return;
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
      log_errf("[single-instance] later starts cannot reach this one: {}", errno_text("pipe"));
      return;
    }
    wake_read_ = Fd(wake[0]);
    wake_write_ = Fd(wake[1]);
    thread_ = std::thread([this, handler = std::move(handler)]() { loop(handler); });
  }

 private:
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

  Fd folder_;
  Fd lock_;
  Fd listener_;
  std::string socket_name_;
  Fd wake_read_;
  Fd wake_write_;
  std::thread thread_;
};

// One try to hand the message to the running instance: true once it said
// "OK"; otherwise false, with the reason in `why`.
bool hand_over(const sockaddr_un& addr, const SecondInstanceMessage& message, std::string& why) {
  Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.get() < 0) {
    why = "cannot reach the running instance: " + errno_text("socket");
    return false;
  }
  if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(sockaddr_un)) != 0) {
    why = "cannot reach the running instance: " + errno_text("connect");
    return false;
  }
  if (!write_all(s.get(), encode(message))) {
    why = "cannot reach the running instance: " + errno_text("send");
    return false;
  }
  ::shutdown(s.get(), SHUT_WR);
  std::string reply;
  if (!read_all(s.get(), reply, Clock::now() + kReplyDeadline, 16) || reply != "OK") {
    why = "the running instance did not answer";
    return false;
  }
  return true;
}

// This process holds the lock: it is the running instance, and listens when
// it can.
std::unique_ptr<InstanceClaim> run_as_the_instance(Fd folder, Fd lock, const sockaddr_un& addr,
                                                   const std::string& socket_name) {
  auto holding_only = [&](const std::string& why) -> std::unique_ptr<InstanceClaim> {
    log_errf("[single-instance] later starts cannot reach this one: {}", why);
    return std::make_unique<UnixInstanceClaim>(std::move(folder), std::move(lock), Fd(),
                                               socket_name);
  };
  // A socket left by an instance that was killed is stale.
  ::unlinkat(folder.get(), socket_name.c_str(), 0);
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return holding_only(errno_text("socket"));
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(sockaddr_un)) != 0) {
    return holding_only(errno_text("bind"));
  }
  if (::fchmodat(folder.get(), socket_name.c_str(), 0600, 0) != 0 ||
      ::listen(listener.get(), 16) != 0) {
    const std::string why = errno_text("listen");
    ::unlinkat(folder.get(), socket_name.c_str(), 0);
    return holding_only(why);
  }
  return std::make_unique<UnixInstanceClaim>(std::move(folder), std::move(lock),
                                             std::move(listener), socket_name);
}

}  // namespace

Result<ClaimOutcome> claim_single_instance(const std::filesystem::path& folder,
                                           const std::string& name,
                                           const SecondInstanceMessage& message) {
  // Without the lock nobody can be found or found out.
  auto unknown = [&folder](const std::string& why) {
    log_errf("[single-instance] cannot tell whether the program runs on {}: {}", folder.string(),
             why);
    return ClaimOutcome(std::unique_ptr<InstanceClaim>());
  };
  auto opened = files::open_own_dir(folder);
  if (!opened.ok()) return unknown(opened.error());
  Fd dir(*opened);
  const std::string lock_name = name + ".lock";
  const std::string socket_name = name + ".sock";
  Fd lock(::openat(dir.get(), lock_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return unknown(errno_text(("open " + (folder / lock_name).string()).c_str()));
  auto addr = socket_address(dir.get(), folder, socket_name);
  if (!addr.ok()) return unknown(addr.error());

  // The running instance may be between taking the lock and listening, or
  // ending: a later start keeps trying to reach it, and takes its place once
  // the lock is free.
  const auto deadline = Clock::now() + kConnectDeadline;
  std::string why;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      return ClaimOutcome(run_as_the_instance(std::move(dir), std::move(lock), *addr, socket_name));
    }
    if (errno != EWOULDBLOCK) return unknown(errno_text("flock"));
    if (hand_over(*addr, message, why)) return ClaimOutcome(HandedOver{});
    if (Clock::now() >= deadline) return make_error(why);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace tandrell::platform
