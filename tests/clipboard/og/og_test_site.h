// A web site on a loopback address for the link-preview tests: pages,
// pictures, redirects and stalled answers, with a log of the requests.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/images/image_codec.h"

namespace tandrell::testing {

struct SeenRequest {
  std::string method;
  std::string path;  // without the query
  std::string accept;
  std::string accept_language;
  std::string user_agent;
};

class TestSite {
 public:
  explicit TestSite(const std::string& address = "127.0.0.1");
  ~TestSite();
  TestSite(const TestSite&) = delete;
  TestSite& operator=(const TestSite&) = delete;

  httplib::Server& server() { return server_; }
  int port() const { return port_; }
  // "http://<address>:<port><path>"
  std::string url(const std::string& path) const;
  std::string origin() const { return url(""); }

  void page(const std::string& path, const std::string& html);
  void file(const std::string& path, const std::vector<uint8_t>& bytes,
            const std::string& type = "image/png");
  void status(const std::string& path, int code);
  void redirect(const std::string& path, const std::string& location, int code = 302);
  // Sends the headers and `prefix` of a body, then nothing until the site ends.
  void stall(const std::string& path, const std::string& prefix = "");
  // Sends nothing at all until the site ends.
  void hang(const std::string& path);

  // Requests seen so far, in order, as "GET /path".
  std::vector<std::string> log() const;
  std::vector<SeenRequest> requests() const;
  // Waits (with a deadline) until `count` requests have been seen.
  bool wait_for_requests(size_t count, std::chrono::milliseconds timeout);
  // Ends every stalled answer now.
  void release_stalled();

 private:
  void record(const httplib::Request& req);
  bool wait_released(std::chrono::milliseconds step);

  httplib::Server server_;
  std::string address_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SeenRequest> requests_;
  bool released_ = false;
};

// The time limit of every fetch from a loopback site. A picture download on
// a loaded two-core machine can take well over a second, so the default is the
// program's own limit; TANDRELL_TEST_FETCH_LIMIT_MS sets another. Stalled
// answers end only at this limit.
std::chrono::milliseconds loopback_fetch_limit();

// Encoded pictures of a given size.
std::vector<uint8_t> png_picture(uint32_t width, uint32_t height);
std::vector<uint8_t> bytes_of(const std::string& text);

// Decodes standard base64; the picture inside a thumbnail or icon form.
std::vector<uint8_t> base64_decode(const std::string& text);
images::Picture picture_of(const std::string& form);

// Captures what the test writes to standard error, split into lines.
class StderrLines {
 public:
  StderrLines();
  std::vector<std::string> take();
};

}  // namespace tandrell::testing
