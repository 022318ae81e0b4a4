/*
 * Runs a cpp-httplib server on a loopback address for tests, with routes that answer with a page,
 * raw bytes, a bare status, a redirect, or a response held open until release. The constructor
 * binds a free port and runs the accept loop on thread_, and a pre-routing hook appends each
 * request to requests_ under mutex_ and signals changed_. That mutex and condition variable also
 * serve wait_for_requests and the held-open handlers, which poll released_. Free helpers build PNG
 * bytes, decode base64 and pictures, capture standard error and read the fetch time limit.
 */
#include "og_test_site.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace tandrell::testing {

TestSite::TestSite(const std::string& address) : address_(address) {
  // Recorded before the answer, so a client never sees an answer whose
  // request is not in the log yet.
  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    record(req);
    // Unhandled passes the request on to the route registered for its path; the hook only logs.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // bind_to_any_port returns the port it bound, which port() and url() then report.
  port_ = server_.bind_to_any_port(address_);
  // The socket listens from here on; connections wait until the loop accepts.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

TestSite::~TestSite() {
  // Handlers made by stall and hang keep running until released_ is set, so it is set before the
  // server is stopped and its thread joined.
  release_stalled();
  server_.stop();
  thread_.join();
}

std::string TestSite::url(const std::string& path) const {
  // For port 40123 and path "/a" the result ends in ":40123/a"; origin() passes an empty path, so
  // it has no trailing slash.
  return "http://" + address_ + ":" + std::to_string(port_) + path;
}

void TestSite::record(const httplib::Request& req) {
  std::lock_guard lock(mutex_);
  requests_.push_back({req.method, req.path, req.get_header_value("Accept"),
                       req.get_header_value("Accept-Language"),
                       req.get_header_value("User-Agent")});
  // notify_all because stalled handlers wait on the same variable; they recheck released_ and go
  // back to waiting.
  changed_.notify_all();
}

void TestSite::page(const std::string& path, const std::string& html) {
  server_.Get(path, [html](const httplib::Request&, httplib::Response& res) {
    res.set_content(html, "text/html; charset=utf-8");
  });
}

void TestSite::file(const std::string& path, const std::vector<uint8_t>& bytes,
                    const std::string& type) {
  // Built from the iterators, so zero bytes in a picture are kept; the lambda holds its own copy
  // for as long as the route exists.
  std::string body(bytes.begin(), bytes.end());
  server_.Get(path, [body, type](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, type);
  });
}

void TestSite::status(const std::string& path, int code) {
  server_.Get(path, [code](const httplib::Request&, httplib::Response& res) {
    res.status = code;
    res.set_content("<html><body>status page</body></html>", "text/html");
  });
}

void TestSite::redirect(const std::string& path, const std::string& location, int code) {
  server_.Get(path, [location, code](const httplib::Request&, httplib::Response& res) {
    res.status = code;
    res.set_header("Location", location);
  });
}

// Waits at most step and returns true once release_stalled has run, false on timeout, so callers
// can poll in short steps.
bool TestSite::wait_released(std::chrono::milliseconds step) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, step, [this] { return released_; });
}

void TestSite::stall(const std::string& path, const std::string& prefix) {
  server_.Get(path, [this, prefix](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "text/html", [this, prefix, sent = false](size_t, httplib::DataSink& sink) mutable {
          // sent is the lambda's own mutable state for this response, so the prefix goes out only
          // once; an empty prefix goes straight to waiting.
          if (!sent && !prefix.empty()) {
            sent = true;
            return sink.write(prefix.data(), prefix.size());
          }
          // Polls so a client that gave up frees the server's thread too.
          if (wait_released(std::chrono::milliseconds(50))) return false;
          // A disconnected client makes this false, which ends the response; true asks httplib to
          // call again for another 50 ms wait.
          return sink.is_writable();
        });
  });
}

void TestSite::hang(const std::string& path) {
  server_.Get(path, [this](const httplib::Request&, httplib::Response& res) {
    // Sends nothing while waiting in 50 ms steps; after release it answers 503 to whatever client
    // is still connected.
    while (!wait_released(std::chrono::milliseconds(50))) {
    }
    res.status = 503;
  });
}

std::vector<std::string> TestSite::log() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& r : requests_) out.push_back(r.method + " " + r.path);
  return out;
}

std::vector<SeenRequest> TestSite::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool TestSite::wait_for_requests(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate is checked first and after each wake, so a count already reached returns true at
  // once.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void TestSite::release_stalled() {
  std::lock_guard lock(mutex_);
  // Never reset: from here on every stall or hang route, including ones hit later, finishes on its
  // first wait.
  released_ = true;
  changed_.notify_all();
}

std::vector<uint8_t> png_picture(uint32_t width, uint32_t height) {
  // Widened to size_t before multiplying; the samples i*7 wrap to 8 bits, so a 2x1 picture gets 0,
  // 7, 14, 21, 28, 35.
  std::vector<uint8_t> samples(size_t{width} * height * 3);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 7);
  auto picture = images::make_picture(width, height, images::PixelLayout::Rgb8, samples);
  auto png = images::encode_png(picture.value());
  return png.value();
}

std::vector<uint8_t> bytes_of(const std::string& text) {
  return {text.begin(), text.end()};
}

std::vector<uint8_t> base64_decode(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> out;
  // Each character adds 6 bits and each time 8 or more are pending the top 8 go out. For "TQ==": T
  // is 19, Q is 16, acc becomes 19<<6|16 = 1232 with 12 bits, 4 stay pending, and 1232>>4 = 77 is
  // emitted. acc is unsigned and never masked, so old bits just shift out.
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    // Padding ends the input and leftover bits under 8 are dropped, but any character outside the
    // alphabet, whitespace included, makes the whole result empty.
    if (c == '=') break;
    auto pos = kAlphabet.find(c);
    if (pos == std::string::npos) return {};
    acc = (acc << 6) | static_cast<uint32_t>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  return out;
}

images::Picture picture_of(const std::string& form) {
  std::string b64 = form.rfind("icon:", 0) == 0 ? form.substr(5) : form;
  auto bytes = base64_decode(b64);
  auto picture = images::decode_image(bytes);
  // A bad decode fails the test with the decoder's message but still returns an empty Picture, so
  // the test runs on.
  EXPECT_TRUE(picture.ok()) << (picture.ok() ? "" : picture.error());
  return picture.ok() ? std::move(picture).value() : images::Picture{};
}

StderrLines::StderrLines() {
  ::testing::internal::CaptureStderr();
}

std::vector<std::string> StderrLines::take() {
  // GetCapturedStderr ends the capture the constructor began and returns all text written since.
  std::istringstream in(::testing::internal::GetCapturedStderr());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::chrono::milliseconds loopback_fetch_limit() {
  const char* set = std::getenv("TANDRELL_TEST_FETCH_LIMIT_MS");
  // atol gives 0 for text that is not a number, so unset, zero, negative or non-numeric values all
  // fall back to 5000 ms; "250" gives 250 ms.
  if (set != nullptr && std::atol(set) > 0) return std::chrono::milliseconds(std::atol(set));
  return std::chrono::milliseconds(5000);
}

}  // namespace tandrell::testing
