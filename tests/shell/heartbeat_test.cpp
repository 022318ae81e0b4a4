// The usage heartbeat against a loopback service, with a clock of the test's.
#include "shell/heartbeat.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <thread>

#include "database/db_fixture.h"

namespace tandrell::shell {
namespace {

using namespace std::chrono_literals;

// A product service on 127.0.0.1 that records each heartbeat and answers
// with the status the test chooses.
class FakeService {
 public:
  // The constructor registers the handler, binds a free loopback port, starts the listen thread
  // and then waits up to 10 s for it to run.
  FakeService() {
    server_.Post("/api/telemetry", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      bodies_.push_back(req.body);
      content_types_.push_back(req.get_header_value("Content-Type"));
      // The request is recorded before any stall. A stalled handler then holds its answer until
      // release() or for 10 s at most.
      if (stall_) cv_.wait_for(lock, 10s, [this] { return !stall_; });
      res.status = status_;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the accept loop runs would leave the loop running.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
  }
  // Releasing first lets a stalled handler return, so stop() and join() do not wait on it.
  ~FakeService() {
    release();
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void answer(int status) {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  void stall() {
    std::lock_guard lock(mutex_);
    stall_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      stall_ = false;
    }
    cv_.notify_all();
  }
  std::vector<std::string> bodies() const {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  std::vector<std::string> content_types() const {
    std::lock_guard lock(mutex_);
    return content_types_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // This mutex guards every field below, since the handler runs on the server thread. It is
  // mutable so the const getters can lock it.
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> bodies_;
  std::vector<std::string> content_types_;
  // The default of 200 makes a heartbeat succeed unless a test calls answer.
  int status_ = 200;
  bool stall_ = false;
};

// Each test gets a fresh database from DbTest and options that point at its own FakeService.
class HeartbeatTest : public testing::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    options.service_url = service.url() + "/";
    options.app_version = "0.3.1";
    options.locale = "de-DE";
    // The clock returns the fixture's now, so tests move time by changing that field.
    options.now = [this] { return now; };
  }
  // Runs one heartbeat; returns what it wrote to standard error.
  std::string beat() {
    ::testing::internal::CaptureStderr();
    send_telemetry_heartbeat(*db, options);
    return ::testing::internal::GetCapturedStderr();
  }
  // value() assumes the read succeeded. The optional stays empty until a time is stored.
  std::optional<std::string> last() { return db->get_last_heartbeat_at().value(); }
  void stored_at(Timestamp t) {
    // The time lives in the telemetry row, which the anonymous id creates.
    ASSERT_TRUE(db->get_or_create_anonymous_id().ok());
    ASSERT_TRUE(db->set_last_heartbeat_at(format_rfc3339_db(t)).ok());
    ASSERT_EQ(last(), format_rfc3339_db(t));
  }

  FakeService service;
  // This fixed instant has microseconds, and the stored text keeps all of them.
  Timestamp now = *parse_rfc3339("2025-03-07T14:05:09.123456+00:00");
  HeartbeatOptions options;
};

TEST_F(HeartbeatTest, TheFirstHeartbeatCreatesTheIdAndRecordsTheTime) {
  // No telemetry row exists before the first heartbeat.
  ASSERT_EQ(number("SELECT COUNT(*) FROM telemetry_settings"), 0);
  EXPECT_EQ(beat(), "");
  ASSERT_EQ(service.bodies().size(), 1u);
  const std::string id = db->get_or_create_anonymous_id().value();
  // The body is compact JSON with its keys in alphabetical order, and the platform is "linux".
  EXPECT_EQ(service.bodies()[0],
            R"({"anonymous_id":")" + id +
                R"(","app_version":"0.3.1","locale":"de-DE","platform":"linux"})");
  EXPECT_EQ(service.content_types()[0], "application/json");
  // Creating the row turns telemetry on by default.
  EXPECT_TRUE(db->get_telemetry_enabled().value());
  EXPECT_EQ(last(), "2025-03-07T14:05:09.123456+00:00");
}

TEST_F(HeartbeatTest, SwitchedOffSendsNothingAndWritesNothing) {
  ASSERT_TRUE(db->set_telemetry_enabled(false).ok());
  // A time five hours back would allow sending, so the lack of a request is due only to the
  // switch.
  stored_at(now - 5h);
  const auto before = last();
  EXPECT_EQ(beat(), "");
  EXPECT_TRUE(service.bodies().empty());
  EXPECT_EQ(last(), before);
}

TEST_F(HeartbeatTest, AtMostOneAcceptedHeartbeatAnHour) {
  struct Case {
    std::chrono::nanoseconds ago;
    bool sent;
  };
  // 3599 s and 3599.9 s fall inside the hour and send nothing, while exactly 3600 s sends. A
  // stored time in the future also blocks.
  const std::vector<Case> cases = {
      {3599s, false}, {3599900ms, false}, {3600s, true},
      {7200s, true},  {-3600s, false},  // a time in the future
  };
  for (const auto& c : cases) {
    stored_at(now - c.ago);
    const auto sent_before = service.bodies().size();
    EXPECT_EQ(beat(), "");
    EXPECT_EQ(service.bodies().size() - sent_before, c.sent ? 1u : 0u)
        << std::chrono::duration_cast<std::chrono::milliseconds>(c.ago).count() << " ms ago";
  }
  // A time one hour ahead holds until two hours from now.
  stored_at(now + 1h);
  // From a stored time one hour ahead, advancing 2 h − 1 s leaves 1 h − 1 s elapsed, so nothing is
  // sent. One more second reaches the hour and sends.
  now += 2h - 1s;
  beat();
  const auto sent = service.bodies().size();
  now += 1s;
  beat();
  EXPECT_EQ(service.bodies().size(), sent + 1);
}

TEST_F(HeartbeatTest, AnUnreadableStoredTimeIsReplacedAfterSuccess) {
  ASSERT_TRUE(db->get_or_create_anonymous_id().ok());
  ASSERT_TRUE(db->set_last_heartbeat_at("yesterday").ok());
  EXPECT_EQ(beat(), "");
  EXPECT_EQ(service.bodies().size(), 1u);
  EXPECT_EQ(last(), "2025-03-07T14:05:09.123456+00:00");
}

TEST_F(HeartbeatTest, OnlyA2xxAnswerMovesTheTime) {
  stored_at(now - 2h);
  const auto before = last();
  service.answer(500);
  // A non-2xx answer prints one line with the code and its reason text and leaves the stored time
  // as it was. 599 has no standard reason.
  EXPECT_EQ(beat(), "[telemetry] unexpected status: 500 Internal Server Error\n");
  EXPECT_EQ(last(), before);
  service.answer(599);
  EXPECT_EQ(beat(), "[telemetry] unexpected status: 599 <unknown status code>\n");
  service.answer(204);
  EXPECT_EQ(beat(), "");
  EXPECT_EQ(last(), "2025-03-07T14:05:09.123456+00:00");
  // All three requests went out, the two failures included, and neither failure was retried.
  EXPECT_EQ(service.bodies().size(), 3u);
}

TEST_F(HeartbeatTest, NoAnswerIsOneLineAndNoRetry) {
  // A port that nobody listens on any more.
  std::string closed;
  {
    // The server is destroyed at the end of this block, so its port is left closed.
    FakeService gone;
    closed = gone.url();
  }
  options.service_url = closed;
  const std::string err = beat();
  EXPECT_TRUE(err.starts_with("[telemetry] request failed: ")) << err;
  // Exactly one line means one attempt and no retry, and nothing was stored.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_EQ(last(), std::nullopt);
}

TEST_F(HeartbeatTest, AStalledServiceIsGivenUpAfterTheTimeout) {
  service.stall();
  // The 300 ms timeout runs against a handler that holds its answer for up to 10 s.
  options.timeout = 300ms;
  const std::string err = beat();
  // Releasing right away lets the fixture's server shut down promptly.
  service.release();
  EXPECT_TRUE(err.starts_with("[telemetry] request failed: ")) << err;
  EXPECT_EQ(last(), std::nullopt);
}

TEST_F(HeartbeatTest, WithoutAServiceAddressNothingIsTouched) {
  // An empty address stops the heartbeat before the database is touched, so not even the telemetry
  // row is created.
  options.service_url.clear();
  EXPECT_EQ(beat(), "");
  EXPECT_TRUE(service.bodies().empty());
  EXPECT_EQ(number("SELECT COUNT(*) FROM telemetry_settings"), 0);
}

TEST_F(HeartbeatTest, TheStartupTaskRunsOneHeartbeatInTheBackground) {
  auto state = std::make_shared<AppState>();
  state->db = db;
  // The task runs in the background, so the loop polls for up to 10 s until a stored time appears.
  startup_heartbeat_task(state, options);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!last() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(service.bodies().size(), 1u);
  EXPECT_EQ(last(), "2025-03-07T14:05:09.123456+00:00");
}

TEST(HeartbeatLocale, ComesFromThePosixLocaleName) {
  // Language and region come from the POSIX name. The codeset after '.' and the modifier after '@'
  // are dropped, and the numeric region 419 is kept. C, POSIX, empty names and malformed ones,
  // such as a three-letter region or a digit language, fall back to en-US.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"en_US.UTF-8", "en-US"}, {"de_DE", "de-DE"},         {"fr", "fr"},
      {"sr_RS@latin", "sr-RS"}, {"es_419.UTF-8", "es-419"}, {"C", "en-US"},
      {"POSIX", "en-US"},       {"C.UTF-8", "en-US"},       {"", "en-US"},
      {"de_DEU", "en-US"},      {"1_2", "en-US"},
  };
  for (const auto& [posix, tag] : cases) EXPECT_EQ(locale_tag(posix), tag) << posix;
}

TEST(HeartbeatLocale, TakesTheFirstVariableThatIsSet) {
  auto keep = [](const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  // The three variables are saved so the restore lambda below can put them back, whether they were
  // set or not.
  const auto all = keep("LC_ALL"), messages = keep("LC_MESSAGES"), lang = keep("LANG");
  ::setenv("LC_ALL", "", 1);
  ::setenv("LC_MESSAGES", "pt_BR.UTF-8", 1);
  ::setenv("LANG", "ja_JP.UTF-8", 1);
  // An empty LC_ALL is skipped, so LC_MESSAGES wins over LANG. Once LC_ALL is set to C, it wins
  // and maps to en-US.
  EXPECT_EQ(heartbeat_locale(), "pt-BR");
  ::setenv("LC_ALL", "C", 1);
  EXPECT_EQ(heartbeat_locale(), "en-US");
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_MESSAGES");
  EXPECT_EQ(heartbeat_locale(), "ja-JP");
  auto restore = [](const char* name, const std::optional<std::string>& v) {
    if (v) {
      ::setenv(name, v->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  };
  restore("LC_ALL", all);
  restore("LC_MESSAGES", messages);
  restore("LANG", lang);
}

}  // namespace
}  // namespace tandrell::shell
