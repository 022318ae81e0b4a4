// Fixtures of the update tests: keys and signatures made fresh by Debian's
// minisign in a temporary folder, and a loopback update server.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

namespace tandrell::testing::updates {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
inline void write_text(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}
inline std::string base64(std::string_view s) {
  std::string out(sodium_base64_ENCODED_LEN(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()),
                    s.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

inline bool have_minisign() {
  return std::system("minisign -v >/dev/null 2>&1") == 0;
}

// Keys and signatures are made fresh in a temporary folder for each test.
class Signer {
 public:
  Signer(const fs::path& dir, const std::string& name) : dir_(dir), name_(name) {
    const std::string cmd =
        "minisign -G -W -p '" + pub().string() + "' -s '" + sec().string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  fs::path pub() const { return dir_ / (name_ + ".pub"); }
  fs::path sec() const { return dir_ / (name_ + ".key"); }
  std::string pubkey_setting() const { return base64(read_text(pub())); }
  // The signature file's text for `content` with `comment` as trusted comment.
  std::string sign(std::string_view content, const std::string& comment,
                   bool legacy = false) const {
    const fs::path file = dir_ / "payload";
    write_text(file, content);
    fs::remove(dir_ / "payload.minisig");
    const std::string cmd = "minisign -S -W " + std::string(legacy ? "-l " : "") + "-s '" +
                            sec().string() + "' -m '" + file.string() + "' -t '" + comment +
                            "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return read_text(dir_ / "payload.minisig");
  }

 private:
  fs::path dir_;
  std::string name_;
};

// Without minisign the update tests are skipped, except under CI, whose
// set-up installs it.
#define TANDRELL_REQUIRE_MINISIGN()                                                 \
  do {                                                                              \
    if (!::tandrell::testing::updates::have_minisign()) {                           \
      const char* ci = std::getenv("CI");                                           \
      if (ci != nullptr && std::string_view(ci) == "true")                          \
        FAIL() << "minisign is required under CI";                                  \
      GTEST_SKIP() << "minisign is not installed (apt-get install minisign)";       \
    }                                                                               \
  } while (0)

// An update server on 127.0.0.1: the manifest at /tandrell/latest.json and
// packages under /pkg/, each answer chosen by the test.
class UpdateServer {
 public:
  UpdateServer() {
    server_.Get("/tandrell/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      if (stall_) cv_.wait_for(lock, 20s, [this] { return !stall_; });
      res.status = manifest_status_;
      res.set_content(manifest_, "application/json");
    });
    server_.Get("/pkg/build", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      if (stall_) cv_.wait_for(lock, 20s, [this] { return !stall_; });
      if (!without_length_) {
        res.set_content(package_, "application/octet-stream");
        return;
      }
      // Chunked: the client learns the size only at the end.
      auto body = std::make_shared<std::string>(package_);
      res.set_chunked_content_provider("application/octet-stream", [body](std::size_t offset,
                                                                          httplib::DataSink& sink) {
        const std::size_t n = std::min<std::size_t>(std::size_t(1) << 20, body->size() - offset);
        if (n == 0) {
          sink.done();
        } else {
          sink.write(body->data() + offset, n);
        }
        return true;
      });
    });
    // A reader a busy machine leaves unscheduled for a while is still
    // reading: the server's own give-up after 5 s cut a large package short.
    // The client's limits are what the tests look at.
    server_.set_write_timeout(60s);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
  }
  ~UpdateServer() {
    {
      std::lock_guard lock(mutex_);
      stall_ = false;
    }
    cv_.notify_all();
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void manifest(int status, std::string body) {
    std::lock_guard lock(mutex_);
    manifest_status_ = status;
    manifest_ = std::move(body);
  }
  // The manifest answered with 200 and the package, in one step.
  void publish(std::string manifest_body, std::string package_body) {
    std::lock_guard lock(mutex_);
    manifest_status_ = 200;
    manifest_ = std::move(manifest_body);
    package_ = std::move(package_body);
  }
  void package(std::string body) {
    std::lock_guard lock(mutex_);
    package_ = std::move(body);
  }
  void stall() {
    std::lock_guard lock(mutex_);
    stall_ = true;
  }
  // Packages are sent chunked, without a Content-Length.
  void without_length(bool on) {
    std::lock_guard lock(mutex_);
    without_length_ = on;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int manifest_status_ = 200;
  std::string manifest_;
  std::string package_;
  bool stall_ = false;
  bool without_length_ = false;
};

}  // namespace tandrell::testing::updates
