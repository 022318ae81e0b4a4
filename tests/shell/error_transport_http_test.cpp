/*
 * Runs the HTTP error transport against a loopback httplib server that listens on a background
 * thread. The first test sends an event through ErrorReporter and checks the request path, the
 * auth header carrying the DSN's key, and the JSON body. The second test has the server hold its
 * answer until the sender has returned, which shows that a send with a 200 ms limit gives up
 * instead of waiting for a reply.
 */
#include "shell/error_transport_http.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace tandrell::shell {
namespace {

TEST(ErrorTransportHttp, PostsTheEventToTheProjectsStoreWithTheKey) {
  httplib::Server server;
  std::string path, auth, body;
  // The DSN's project id appears as the numeric part of /api/<id>/store/.
  server.Post(R"(/api/(\d+)/store/)", [&](const httplib::Request& req, httplib::Response& res) {
    path = req.path;
    auth = req.get_header_value("X-Sentry-Auth");
    body = req.body;
    res.set_content("{}", "application/json");
  });
  // bind_to_any_port chooses a free port, so the DSN can only be built after binding.
  int port = server.bind_to_any_port("127.0.0.1");
  // The accept loop runs on its own thread, and the polling loop that follows waits until it is
  // running before anything is sent.
  std::thread t([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  auto dsn = parse_dsn("http://0123456789abcdef0123456789abcdef@127.0.0.1:" +
                       std::to_string(port) + "/42");
  ASSERT_TRUE(dsn.has_value());
  ErrorReportingOptions options;
  options.dsn = dsn;
  options.release = "tandrell@0.3.1";
  ErrorReporter reporter(options, make_http_error_transport());
  reporter.add_breadcrumb("opened the window");
  reporter.capture_message("error", "the watcher stopped");
  // Stopping and joining the server thread before the checks ensures the handler's writes to path,
  // auth and body are finished and visible here.
  server.stop();
  t.join();

  EXPECT_EQ(path, "/api/42/store/");
  EXPECT_NE(auth.find("sentry_key=0123456789abcdef0123456789abcdef"), std::string::npos);
  auto event = Json::parse(body);
  EXPECT_EQ(event["message"], "the watcher stopped");
  EXPECT_EQ(event["release"], "tandrell@0.3.1");
}

TEST(ErrorTransportHttp, AStalledServiceDoesNotHoldTheSender) {
  httplib::Server server;
  std::mutex m;
  std::condition_variable cv;
  bool arrived = false;
  bool released = false;
  std::string body;
  // The service takes the event and answers only after the sender has
  // returned: a sender without a time limit would wait here for ever.
  server.Post(R"(/api/(\d+)/store/)", [&](const httplib::Request& req, httplib::Response& res) {
    // The handler records the body, signals that it arrived, then blocks until the test sets
    // released.
    std::unique_lock lock(m);
    arrived = true;
    body = req.body;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
    res.set_content("{}", "application/json");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread t([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto dsn = parse_dsn("http://0123456789abcdef0123456789abcdef@127.0.0.1:" +
                       std::to_string(port) + "/7");
  ASSERT_TRUE(dsn.has_value());

  // Sending on another thread lets the test time the call against the transport's 200 ms limit.
  auto sent = std::async(std::launch::async, [&] {
    make_http_error_transport(std::chrono::milliseconds(200))->send(*dsn, Json{{"message", "x"}});
  });
  // Far beyond the sender's limit, so only a sender that ignores it gets here.
  const bool returned = sent.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  bool seen = false;
  {
    std::unique_lock lock(m);
    // The request went out before the sender gave up on the answer.
    seen = cv.wait_for(lock, std::chrono::seconds(20), [&] { return arrived; });
    // The handler is freed only after the sender has been timed, so an early answer cannot make
    // the sender look prompt.
    released = true;
  }
  cv.notify_all();
  // Waiting here ensures the send has finished before the server stops.
  sent.wait();
  server.stop();
  t.join();

  EXPECT_TRUE(returned) << "the sender waited for a service that does not answer";
  ASSERT_TRUE(seen) << "the event never reached the service";
  EXPECT_EQ(Json::parse(body)["message"], "x");
}

}  // namespace
}  // namespace tandrell::shell
