// The page's updater and process commands on the headless platform, against
// a loopback update server whose packages minisign signs in the test.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "main/plugin_commands.h"
#include "main/startup.h"
#include "platform/headless/headless_platform.h"
#include "platform/single_instance.h"
#include "support/test_env.h"
#include "support/update_fixtures.h"

namespace tandrell::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::headless::HeadlessPlatform;
using Json = nlohmann::ordered_json;
using namespace tandrell::testing::updates;

// Waits at most 30 seconds on the page message's future. A message left unanswered becomes a "no
// reply" error instead of hanging the test.
Result<Json> call(HeadlessPlatform& p, const std::string& command, const std::string& args = "{}") {
  auto f = p.send_page_message(command, args);
  if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    return make_error("no reply");
  }
  return f.get();
}

// Each test gets its own temporary folder holding the signer's material, an owner-only run folder
// for the single-instance lock, and the program file the updater may overwrite.
class AppUpdatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TANDRELL_REQUIRE_MINISIGN();
    // sodium_init returns 1 when already initialised and -1 on failure. Accepting any value from 0
    // up lets repeated fixtures pass.
    ASSERT_GE(sodium_init(), 0);
    // mkdtemp rewrites the trailing X's in place, so tmpl holds the created path afterwards.
    char tmpl[] = "/tmp/tandrell-app-updates-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    signer_.emplace(dir_, "k");
    fs::create_directory(dir_ / "run");
    ::chmod((dir_ / "run").c_str(), 0700);
    program_ = dir_ / "tandrell";
    write_text(program_, "old build");
    ::chmod(program_.c_str(), 0755);
  }
  // dir_ stays empty if SetUp stopped before mkdtemp succeeded, and then nothing is removed.
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Offers `version`; the server hands out `served`, signed as `signed_content`.
  void publish(const std::string& version, const std::string& served,
               const std::string& signed_content, const std::string& notes = "Fixes.") {
    // The signature covers signed_content rather than served. Passing two different strings
    // therefore makes the served package fail verification while the check still finds the update.
    const Json manifest = {
        {"version", version},
        {"notes", notes},
        {"pub_date", "2026-12-01T00:00:00Z"},
        {"platforms",
         {{"linux-x86_64",
           {{"url", server_.url() + "/pkg/build"},
            {"signature", base64(signer_->sign(signed_content, "version:" + version))}}}}}};
    // Each publish replaces what the server offers, so a script may publish again partway through
    // a run.
    server_.publish(manifest.dump(), served);
  }

  // Runs the whole app through run_app with the script driving the headless platform, and returns
  // the app's exit code. With configured false, updater_options stays unset and the build has no
  // update address.
  int start(HeadlessPlatform::Script script, bool configured = true) {
    platform_->set_script(std::move(script));
    StartupOptions options;
    options.redirect_logs = false;
    // The fixture's own platform is returned, so its recorded events can be read after run_app
    // returns.
    options.make_platform = [this]() -> Result<std::shared_ptr<platform::Platform>> {
      return std::shared_ptr<platform::Platform>(platform_);
    };
    if (configured) {
      // The check compares against 0.3.1, so publishing 0.3.1 yields no update. Loopback HTTP must
      // be allowed for the test server.
      options.updater_options = [this] {
        updater::Options o;
        o.server_url = server_.url();
        o.pubkey = signer_->pubkey_setting();
        o.current_version = "0.3.1";
        o.check_timeout = 3s;
        o.download_timeout = 10s;
        o.stall_timeout = 5s;
        o.allow_loopback_http = true;
        return o;
      };
    }
    options.program = program_;
    // Locks live under the test's run folder, away from any other instance.
    options.claim_instance = [this](const platform::SecondInstanceMessage& m) {
      return platform::claim_single_instance(dir_ / "run", "com.tandrell.test", m);
    };
    // Instead of starting a process, this records the path and attempts the claim a new process
    // would make. Success shows the old instance had already released the lock.
    options.relaunch = [this](const fs::path& program) {
      relaunched_ = program;
      // The lock is free again: the new process becomes the running instance.
      auto claimed = platform::claim_single_instance(dir_ / "run", "com.tandrell.test", {});
      relaunch_could_claim_ =
          claimed.ok() &&
          std::holds_alternative<std::unique_ptr<platform::InstanceClaim>>(*claimed);
    };
    const char* argv[] = {"tandrell"};
    return run_app(1, argv, options);
  }

  testing::ScopedKnownFolders folders_;
  std::shared_ptr<HeadlessPlatform> platform_ = std::make_shared<HeadlessPlatform>();
  fs::path dir_;
  std::optional<Signer> signer_;
  fs::path program_;
  UpdateServer server_;
  std::optional<fs::path> relaunched_;
  bool relaunch_could_claim_ = false;
};

// Without an update address, check fails with a fixed text. Download and install fail for any
// handle, and the program file is untouched.
TEST_F(AppUpdatesTest, DefaultBuildSaysUpdatesAreOff) {
  std::vector<Result<Json>> r;
  start(
      [&](HeadlessPlatform& p) {
        r.push_back(call(p, "plugin:updater|check", R"({"timeout":5000})"));
        r.push_back(call(p, "plugin:updater|download", R"({"rid":1})"));
        r.push_back(call(p, "plugin:updater|install", R"({"rid":1})"));
      },
      false);
  ASSERT_EQ(r.size(), 3u);
  ASSERT_FALSE(r[0].ok());
  EXPECT_EQ(r[0].error(), "Updates are off: this build has no update address");
  EXPECT_FALSE(r[1].ok());
  EXPECT_FALSE(r[2].ok());
  EXPECT_EQ(read_text(program_), "old build");
}

TEST_F(AppUpdatesTest, ChecksDownloadsInstallsAndRestarts) {
  const std::string package(200'000, 'n');
  publish("0.4.0", package, package, "Faster search. rollout:40");
  std::vector<Result<Json>> r;
  const int code = start([&](HeadlessPlatform& p) {
    r.push_back(call(p, "plugin:updater|check", R"({"timeout":5000})"));
    // A failed check sends handle 0, so the script still runs and the assertions below report the
    // check's error.
    const Json rid = r[0].ok() && r[0].value().is_object() ? r[0].value()["rid"] : Json(0);
    const std::string args = Json{{"rid", rid}}.dump();
    r.push_back(call(p, "plugin:updater|download", args));
    r.push_back(call(p, "plugin:updater|install", args));
    r.push_back(call(p, "plugin:process|restart"));
  });
  EXPECT_EQ(code, 0);
  ASSERT_EQ(r.size(), 4u);
  ASSERT_TRUE(r[0].ok()) << r[0].error();
  const Json& update = r[0].value();
  EXPECT_EQ(update["currentVersion"], "0.3.1");
  EXPECT_EQ(update["version"], "0.4.0");
  EXPECT_EQ(update["date"], "2026-12-01T00:00:00Z");
  EXPECT_EQ(update["body"], "Faster search. rollout:40");
  EXPECT_TRUE(update["rid"].is_number_unsigned());
  for (int i = 1; i < 4; ++i) {
    ASSERT_TRUE(r[i].ok()) << i << ": " << r[i].error();
    EXPECT_TRUE(r[i].value().is_null());
  }

  // Started with the length, chunks adding up to it, then Finished.
  std::vector<Json> progress;
  for (const auto& e : platform_->recorded_events().events()) {
    if (e.name == kUpdaterDownloadEvent) progress.push_back(e.payload);
  }
  // At least Started, one Progress and Finished must be present.
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(),
            (Json{{"rid", update["rid"]}, {"event", "Started"},
                  {"data", {{"contentLength", package.size()}}}}));
  EXPECT_EQ(progress.back(), (Json{{"rid", update["rid"]}, {"event", "Finished"}}));
  std::size_t received = 0;
  // Every event between the first and last must be Progress. Their chunkLength values add up to
  // the 200000-byte package.
  for (std::size_t i = 1; i + 1 < progress.size(); ++i) {
    ASSERT_EQ(progress[i]["event"], "Progress");
    received += progress[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(received, package.size());

  // Install wrote the package over the program, kept mode 0755, and relaunch was given that same
  // path.
  EXPECT_EQ(read_text(program_), package);
  struct stat st{};
  ASSERT_EQ(::stat(program_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_TRUE(relaunched_);
  EXPECT_EQ(*relaunched_, program_);
  EXPECT_TRUE(relaunch_could_claim_) << "the single-instance lock was still held";
}

// The page downloads a found update at once; a user who then quits without
// installing it leaves no package beside the program (a package is about as
// large as the program).
TEST_F(AppUpdatesTest, APackageNotInstalledIsRemovedAtQuit) {
  // Served and signed contents are equal here, so the download verifies.
  publish("0.4.0", std::string(300'000, 'n'), std::string(300'000, 'n'));
  std::size_t while_running = 0;
  std::vector<Result<Json>> r;
  // Counts entries in dir_ whose names start with kDownloadPrefix, that is, downloaded packages
  // beside the program.
  const auto downloads = [this] {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      n += entry.path().filename().string().starts_with(updater::kDownloadPrefix) ? 1 : 0;
    }
    return n;
  };
  const int code = start([&](HeadlessPlatform& p) {
    r.push_back(call(p, "plugin:updater|check"));
    const Json rid = r[0].ok() && r[0].value().is_object() ? r[0].value()["rid"] : Json(0);
    r.push_back(call(p, "plugin:updater|download", Json{{"rid", rid}}.dump()));
    // Counted inside the script: after the download, before the exit.
    while_running = downloads();
    r.push_back(call(p, "plugin:process|exit"));
  });
  EXPECT_EQ(code, 0);
  for (const auto& result : r) ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(while_running, 1u) << "the verified package is kept until it is installed";
  EXPECT_EQ(downloads(), 0u);
  EXPECT_EQ(read_text(program_), "old build");
}

// Expected results: the same version checks as null, the tampered package is still found, then
// four calls fail, and finally exit succeeds.
TEST_F(AppUpdatesTest, RefusedOrAbsentUpdatesLeaveTheProgramAsItWas) {
  std::vector<std::pair<std::string, Result<Json>>> r;
  const int code = start([&](HeadlessPlatform& p) {
    auto add = [&](std::string what, Result<Json> res) { r.emplace_back(std::move(what), res); };
    // Not newer than the running version: no update.
    publish("0.3.1", "same", "same");
    add("same version", call(p, "plugin:updater|check"));
    // Changed after signing: found, but the download is refused.
    publish("0.5.0", "tampered build", "signed build");
    auto found = call(p, "plugin:updater|check");
    add("tampered check", found);
    const Json rid = found.ok() && found.value().is_object() ? found.value()["rid"] : Json(0);
    add("tampered download", call(p, "plugin:updater|download", Json{{"rid", rid}}.dump()));
    // Install fails because no verified package exists for this handle.
    add("install without download", call(p, "plugin:updater|install", Json{{"rid", rid}}.dump()));
    add("tampered download and install",
        call(p, "plugin:updater|download_and_install", Json{{"rid", rid}}.dump()));
    // Handle 999 was never issued by a check.
    add("unknown handle", call(p, "plugin:updater|download", R"({"rid":999})"));
    // This exit code becomes run_app's return value, checked below.
    add("exit", call(p, "plugin:process|exit", R"({"code":3})"));
  });
  EXPECT_EQ(code, 3);
  ASSERT_EQ(r.size(), 7u);
  ASSERT_TRUE(r[0].second.ok()) << r[0].second.error();
  EXPECT_TRUE(r[0].second.value().is_null());
  ASSERT_TRUE(r[1].second.ok()) << r[1].second.error();
  EXPECT_EQ(r[1].second.value()["version"], "0.5.0");
  for (std::size_t i = 2; i < 6; ++i) EXPECT_FALSE(r[i].second.ok()) << r[i].first;
  EXPECT_TRUE(r[6].second.ok());
  EXPECT_EQ(read_text(program_), "old build");
  // Restart was never requested, so relaunch never ran.
  EXPECT_FALSE(relaunched_);
}

}  // namespace
}  // namespace tandrell::app
