// One running instance per folder through a lock file and a Unix socket:
// hand-over, stale sockets, concurrent starts, a claim that cannot listen, a
// folder too deep for a socket address, an instance that ends while a later
// start waits, and peers of another user.
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <poll.h>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "support/test_env.h"

namespace tandrell::platform {
namespace {

using namespace std::chrono_literals;
const std::string kApp = "com.tandrell.app";

// What the running instance received.
class Inbox {
 public:
  void put(SecondInstanceMessage m) {
    {
      std::lock_guard lock(mutex_);
      messages_.push_back(std::move(m));
    }
    cv_.notify_all();
  }
  bool wait_for_count(std::size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return messages_.size() >= n; });
  }
  std::vector<SecondInstanceMessage> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<SecondInstanceMessage> messages_;
};

std::unique_ptr<InstanceClaim> primary(const std::filesystem::path& dir) {
  auto r = claim_single_instance(dir, kApp, {{"tandrell"}, "/"});
  EXPECT_TRUE(r.ok()) << r.error();
  if (!r.ok()) return nullptr;
  auto* claim = std::get_if<std::unique_ptr<InstanceClaim>>(&*r);
  EXPECT_TRUE(claim != nullptr && *claim) << "not the running instance";
  return claim ? std::move(*claim) : nullptr;
}

TEST(SingleInstance, ALaterStartHandsItsArgumentsOver) {
  testing::TempDir dir;
  auto running = primary(dir.path());
  ASSERT_TRUE(running);
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / (kApp + ".sock")).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Inbox inbox;
  running->serve([&](SecondInstanceMessage m) { inbox.put(std::move(m)); });
  const SecondInstanceMessage sent{
      {"/usr/bin/tandrell", "tandrell://auth-callback?code=1 2", "", "\xff\xfe raw"}, "/home/u/wd"};
  auto later = claim_single_instance(dir.path(), kApp, sent);
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*later));
  ASSERT_TRUE(inbox.wait_for_count(1));
  EXPECT_EQ(inbox.messages()[0].args, sent.args);
  EXPECT_EQ(inbox.messages()[0].cwd, sent.cwd);

  // Once the running instance is gone, the next start runs, also over the
  // socket file that a killed instance would leave behind.
  running.reset();
  int stale = ::open((dir.path() / (kApp + ".sock")).c_str(), O_CREAT | O_WRONLY, 0600);
  ::close(stale);
  EXPECT_TRUE(primary(dir.path()));
}

TEST(SingleInstance, ConcurrentStartsLeaveOneRunningInstance) {
  testing::TempDir dir;
  Inbox inbox;
  std::mutex mutex;
  std::vector<std::unique_ptr<InstanceClaim>> running;
  std::vector<std::future<bool>> starts;
  for (int i = 0; i < 6; ++i) {
    starts.push_back(std::async(std::launch::async, [&, i] {
      auto r = claim_single_instance(dir.path(), kApp, {{"tandrell", std::to_string(i)}, "/"});
      if (!r.ok()) return false;
      if (auto* claim = std::get_if<std::unique_ptr<InstanceClaim>>(&*r)) {
        (*claim)->serve([&](SecondInstanceMessage m) { inbox.put(std::move(m)); });
        std::lock_guard lock(mutex);
        running.push_back(std::move(*claim));
      }
      return true;
    }));
  }
  for (auto& s : starts) EXPECT_TRUE(s.get());
  EXPECT_EQ(running.size(), 1u);
  ASSERT_TRUE(inbox.wait_for_count(5));
  EXPECT_EQ(inbox.messages().size(), 5u);
}

TEST(SingleInstance, AnInstanceThatDoesNotAnswerIsAnError) {
  testing::TempDir dir;
  // Someone holds the lock but listens nowhere.
  int held = ::open((dir.path() / (kApp + ".lock")).c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto r = claim_single_instance(dir.path(), kApp, {{"tandrell"}, "/"});
  ::close(held);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("cannot reach the running instance")) << r.error();
}

// The claim is the lock: a start that cannot listen still holds it, so a
// later start finds it taken instead of running beside it.
TEST(SingleInstance, AClaimThatCannotListenStillHoldsTheFolder) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir.path() / (kApp + ".sock"));  // no socket can go there
  ::testing::internal::CaptureStderr();
  auto first = claim_single_instance(dir.path(), kApp, {{"tandrell"}, "/"});
  auto later = claim_single_instance(dir.path(), kApp, {{"tandrell"}, "/"});
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first.ok()) << first.error();
  auto* claim = std::get_if<std::unique_ptr<InstanceClaim>>(&*first);
  ASSERT_TRUE(claim != nullptr && *claim) << err;
  (*claim)->serve([](SecondInstanceMessage) {});
  ASSERT_FALSE(later.ok()) << "a later start ran beside the first";
  EXPECT_TRUE(later.error().starts_with("cannot reach the running instance")) << later.error();
  EXPECT_NE(err.find("later starts cannot reach this one"), std::string::npos) << err;
}

// A folder deeper than a socket address can name (the history's folder in a
// long home path) still gets its socket.
TEST(SingleInstance, AFolderTooLongForASocketAddressStillServes) {
  testing::TempDir dir;
  const auto deep = dir.path() / std::string(60, 'a') / std::string(60, 'b');
  std::filesystem::create_directories(deep);
  ASSERT_GT((deep / (kApp + ".sock")).string().size(), sizeof(sockaddr_un::sun_path));
  auto running = primary(deep);
  ASSERT_TRUE(running);
  Inbox inbox;
  running->serve([&](SecondInstanceMessage m) { inbox.put(std::move(m)); });
  auto later = claim_single_instance(deep, kApp, {{"tandrell", "deep"}, "/"});
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*later));
  ASSERT_TRUE(inbox.wait_for_count(1));
  EXPECT_EQ(inbox.messages()[0].args.back(), "deep");
}

// The running instance ends while a later start waits for its answer (a
// program that quits, or is killed, as it is started again): the later start
// becomes the running instance rather than fail.
TEST(SingleInstance, AnInstanceThatEndsWhileALaterStartWaitsLeavesTheFolderToIt) {
  testing::TempDir dir;
  // The ending instance: its lock and its socket, taken by hand.
  int held = ::open((dir.path() / (kApp + ".lock")).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const auto sock = dir.path() / (kApp + ".sock");
  ASSERT_LT(sock.string().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  std::thread ending([&] {
    // It takes the later start's connection, then ends without answering.
    pollfd waiting{listener, POLLIN, 0};
    if (::poll(&waiting, 1, 30'000) == 1) ::close(::accept(listener, nullptr, nullptr));
    ::close(listener);
    ::close(held);
  });
  auto later = claim_single_instance(dir.path(), kApp, {{"tandrell"}, "/"});
  ending.join();
  ASSERT_TRUE(later.ok()) << later.error();
  auto* claim = std::get_if<std::unique_ptr<InstanceClaim>>(&*later);
  EXPECT_TRUE(claim != nullptr && *claim) << "the later start is not the running instance";
}

TEST(SingleInstance, APeerOfAnotherUserIsTurnedAway) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  testing::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  auto running = primary(dir.path());
  ASSERT_TRUE(running);
  Inbox inbox;
  running->serve([&](SecondInstanceMessage m) { inbox.put(std::move(m)); });
  const auto sock = dir.path() / (kApp + ".sock");
  // Even with the socket opened up, the uid check refuses the message.
  ASSERT_EQ(::chmod(sock.c_str(), 0666), 0);
  pid_t child = fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(4);
    const char msg[] = "/\0tandrell\0tandrell://evil\0";
    (void)!::write(s, msg, sizeof msg - 1);
    ::shutdown(s, SHUT_WR);
    char buf[8];
    const ssize_t n = ::read(s, buf, sizeof buf);
    _exit(n > 0 ? 1 : 0);  // 0: no "OK"
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The running instance still serves its own user.
  ASSERT_TRUE(claim_single_instance(dir.path(), kApp, {{"tandrell", "mine"}, "/"}).ok());
  ASSERT_TRUE(inbox.wait_for_count(1));
  EXPECT_EQ(inbox.messages().size(), 1u);
  EXPECT_EQ(inbox.messages()[0].args.back(), "mine");
}

}  // namespace
}  // namespace tandrell::platform
