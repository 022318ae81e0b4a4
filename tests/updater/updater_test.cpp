// The updater against packages signed here by minisign and served by a
// loopback update server.
#include "updater/updater.h"

#include "support/peak_memory.h"
#include "support/update_fixtures.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace tandrell::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tandrell::testing::updates;

// Verifies `data` the way the program does: from an open file.
Verification verify_text(const PublicKey& key, std::string_view signature, std::string_view data) {
  // The bytes are written into an anonymous in-memory file so that verify_file receives them
  // through a descriptor and a size.
  const int fd = ::memfd_create("package", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, data.data(), data.size()), ssize_t(data.size()));
  Verification v = verify_file(key, signature, fd, data.size());
  ::close(fd);
  return v;
}

// Keeps the permission bits, including setuid, setgid and sticky, and drops the file-type bits.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Each test gets a fresh temporary folder holding the signer's key pair; teardown removes the
// folder with everything in it.
class UpdaterTest : public ::testing::Test {
 protected:
  // A verified package's file, as a download leaves it in the folder.
  VerifiedPackage package_file(const std::string& content) {
    // Names start with kDownloadPrefix, which the leftover checks look for; the counter keeps
    // names apart within one test.
    const fs::path file = dir_ / (std::string(kDownloadPrefix) + std::to_string(next_++));
    write_text(file, content);
    return VerifiedPackage("0.4.0", file);
  }
  int next_ = 0;
  void SetUp() override {
    TANDRELL_REQUIRE_MINISIGN();
    // sodium_init returns 0, or 1 when already initialised, and a negative value on failure.
    ASSERT_EQ(sodium_init() >= 0, true);
    char tmpl[] = "/tmp/tandrell-updater-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    signer_.emplace(dir_, "release");
  }
  void TearDown() override {
    // Skipped when SetUp stopped before the folder was made.
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  fs::path dir_;
  std::optional<Signer> signer_;
};

// ---- Signatures ----

TEST_F(UpdaterTest, PublicKeySettingIsBase64OfTheKeyFile) {
  const std::string setting = signer_->pubkey_setting();
  // The setting has a fixed length. Parsing it must give the same key id and key as the key file,
  // while an empty, non-base64 or truncated setting is refused.
  EXPECT_EQ(setting.size(), 152u);
  const auto from_setting = parse_public_key(setting);
  const auto from_file = parse_public_key(read_text(signer_->pub()));
  ASSERT_TRUE(from_setting && from_file);
  EXPECT_EQ(from_setting->key_id, from_file->key_id);
  EXPECT_EQ(from_setting->key, from_file->key);
  EXPECT_FALSE(parse_public_key(""));
  EXPECT_FALSE(parse_public_key("not base64!"));
  EXPECT_FALSE(parse_public_key(setting.substr(0, 100)));
}

TEST_F(UpdaterTest, SignatureChecks) {
  const auto key = *parse_public_key(signer_->pubkey_setting());
  const std::string package = "new program build\n";
  const std::string good = signer_->sign(package, "version:0.4.0");
  // The third argument asks for the legacy form rather than the prehashed one; both must verify.
  const std::string legacy = signer_->sign(package, "version:0.4.0", true);
  Signer other(dir_, "other");
  const std::string foreign = other.sign(package, "version:0.4.0");

  // The signature line with one byte of the Ed25519 signature flipped.
  std::string bad_sig = good;
  {
    // The signature is the second line of the minisign text; it is decoded, one byte is changed,
    // and it is written back in base64.
    const auto start = bad_sig.find('\n') + 1;
    const auto end = bad_sig.find('\n', start);
    auto raw = std::string(bad_sig.substr(start, end - start));
    std::vector<unsigned char> bin(74);
    std::size_t len = 0;
    ASSERT_EQ(sodium_base642bin(bin.data(), bin.size(), raw.data(), raw.size(), nullptr, &len,
                                nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    // Byte 40 lies past the key id, inside the signature itself, so the key still matches and the
    // check fails as not verifying.
    bin[40] ^= 1;
    bad_sig.replace(start, end - start,
                    base64(std::string_view(reinterpret_cast<char*>(bin.data()), len)));
  }
  std::string bad_comment = good;
  // 13 is the length of version:0.4.0, so only the trusted comment changes, and the signature over
  // it no longer matches.
  bad_comment.replace(bad_comment.find("version:0.4.0"), 13, "version:9.9.9");

  struct Case {
    const char* name;
    std::string sig;
    std::string data;
    bool ok;
    const char* error;
  };
  // Each failure must carry its own phrase, so a foreign key, altered data, an altered signature
  // and an altered comment are told apart.
  const Case cases[] = {
      {"prehashed", good, package, true, ""},
      {"legacy", legacy, package, true, ""},
      {"unknown key id", foreign, package, false, "another key"},
      {"package modified", good, package + "x", false, "does not verify"},
      {"signature modified", bad_sig, package, false, "does not verify"},
      {"trusted comment modified", bad_comment, package, false, "trusted comment"},
      {"not a signature", "hello", package, false, "not a minisign"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto v = verify_text(key, c.sig, c.data);
    EXPECT_EQ(v.ok, c.ok) << v.error;
    if (c.ok) {
      EXPECT_EQ(v.trusted_comment, "version:0.4.0");
    } else {
      EXPECT_NE(v.error.find(c.error), std::string::npos) << v.error;
    }
  }
}

// ---- Versions ----

TEST(UpdaterVersion, OrderAndParsing) {
  // Pairs in semantic-version precedence: numeric parts compare as numbers (0.3.9 < 0.10.0), and a
  // prerelease ranks below its release. More prerelease fields rank higher, numeric identifiers
  // rank below alphanumeric ones (2 < alpha), and beta < rc by text.
  const std::pair<const char*, const char*> ascending[] = {
      {"0.3.1", "0.3.2"},
      {"0.3.9", "0.10.0"},
      {"0.3.1", "1.0.0"},
      {"1.0.0-alpha", "1.0.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.2", "1.0.0-alpha.10"},
      {"1.0.0-2", "1.0.0-alpha"},
      {"1.0.0-beta", "1.0.0-rc.1"},
  };
  for (const auto& [lo, hi] : ascending) {
    SCOPED_TRACE(std::string(lo) + " < " + hi);
    EXPECT_LT(compare(*parse_version(lo), *parse_version(hi)), 0);
    EXPECT_GT(compare(*parse_version(hi), *parse_version(lo)), 0);
  }
  // A leading v and build metadata are ignored in comparison.
  EXPECT_EQ(compare(*parse_version("v1.2.3+build.7"), *parse_version("1.2.3")), 0);
  // Refused: fewer or more than three parts, non-numeric or leading-zero parts, empty prerelease
  // or build text, an empty identifier, a leading minus, and a part too large to hold.
  for (const char* bad : {"", "1", "1.2", "1.2.x", "01.2.3", "1.2.3-", "1.2.3+", "1.2.3-a..b",
                          "1.2.3.4", "-1.2.3", "1.2.99999999999999999999999"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_version(bad));
  }
}

// ---- Manifest and download ----

class UpdaterServerTest : public UpdaterTest {
 protected:
  // Loopback http must be allowed because the test server is plain http on loopback, as the strict
  // case below shows. The short timeouts bound the stall tests.
  Options options() const {
    Options o;
    o.server_url = server_.url() + "/";
    o.pubkey = signer_->pubkey_setting();
    o.current_version = "0.3.1";
    o.check_timeout = 1500ms;
    o.download_timeout = 5s;
    o.stall_timeout = 2s;
    o.allow_loopback_http = true;
    o.package_dir = dir_;
    return o;
  }
  // Serves `package` signed with `comment`, offered as `version`.
  void publish(const std::string& version, const std::string& package, const std::string& comment) {
    // The manifest offers one linux-x86_64 build whose signature is the base64 of the minisign
    // text over exactly the served package.
    const nlohmann::json manifest = {
        {"version", version},
        {"notes", "Fixes. rollout:50"},
        {"pub_date", "2026-12-01T00:00:00Z"},
        {"platforms",
         {{"linux-x86_64",
           {{"url", server_.url() + "/pkg/build"},
            {"signature", base64(signer_->sign(package, comment))}}}}}};
    server_.manifest(200, manifest.dump());
    server_.package(package);
  }
  UpdateServer server_;
};

TEST_F(UpdaterServerTest, OffWithoutAddressOrKey) {
  Options no_url = options();
  no_url.server_url.clear();
  Options no_key = options();
  no_key.pubkey.clear();
  Options bad_key = options();
  bad_key.pubkey = "AAAA";
  // An empty address, an empty key and a key that does not parse each switch updates off with a
  // reason, and check then offers nothing.
  for (const auto& o : {no_url, no_key, bad_key}) {
    Updater u(o);
    EXPECT_FALSE(u.enabled());
    EXPECT_NE(u.off_reason().find("Updates are off"), std::string::npos);
    EXPECT_FALSE(u.check().update);
  }
  EXPECT_TRUE(Updater(options()).enabled());
}

TEST_F(UpdaterServerTest, FindsANewerReleaseAndDownloadsIt) {
  const std::string package(300'000, 'p');
  publish("0.4.0", package, "version:0.4.0 timestamp:1");
  Updater u(options());
  const auto found = u.check();
  ASSERT_TRUE(found.update) << found.error;
  EXPECT_EQ(found.update->version, "0.4.0");
  EXPECT_EQ(found.update->notes, "Fixes. rollout:50");
  EXPECT_EQ(found.update->pub_date, "2026-12-01T00:00:00Z");

  // The package goes to a private file in the package folder as it arrives.
  std::vector<DownloadEvent> events;
  std::set<std::string> modes_seen;
  // The folder is scanned at every event, so any moment when the download file had another mode
  // would show up in modes_seen.
  const auto got = u.download(*found.update, [&](const DownloadEvent& e) {
    events.push_back(e);
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().filename().string().starts_with(kDownloadPrefix)) {
        modes_seen.insert(std::to_string(mode_of(entry.path())));
      }
    }
  });
  ASSERT_TRUE(got.package) << got.error;
  // The finished package lies in the configured package folder and holds exactly the served bytes.
  EXPECT_EQ(got.package->file().parent_path(), dir_);
  EXPECT_EQ(read_text(got.package->file()), package);
  EXPECT_EQ(modes_seen, std::set<std::string>{std::to_string(0600)});
  // Started comes first with the full length and Finished comes last. Every event between them is
  // Progress, and their chunk lengths add up to the package size.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().kind, DownloadEvent::Kind::Started);
  EXPECT_EQ(events.front().content_length, package.size());
  EXPECT_EQ(events.back().kind, DownloadEvent::Kind::Finished);
  std::size_t received = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, DownloadEvent::Kind::Progress);
    received += events[i].chunk_length;
  }
  EXPECT_EQ(received, package.size());
}

TEST_F(UpdaterServerTest, NoUpdateWhenNotNewer) {
  // The same version, an older one and a prerelease of the current version are not newer; each
  // gives a quiet no-update, not an error.
  for (const char* version : {"0.3.1", "0.3.0", "0.3.1-beta"}) {
    SCOPED_TRACE(version);
    publish(version, "x", std::string("version:") + version);
    const auto r = Updater(options()).check();
    EXPECT_FALSE(r.update);
    EXPECT_TRUE(r.error.empty()) << r.error;
  }
}

TEST_F(UpdaterServerTest, FailedChecks) {
  struct Case {
    const char* name;
    int status;
    std::string body;
  };
  // Each case must fail the check with some error; 2 << 20 is 2 MiB of spaces.
  const Case cases[] = {
      {"404", 404, "not here"},
      {"malformed JSON", 200, "{\"version\": "},
      {"not an object", 200, "[1,2]"},
      {"bad version", 200, R"({"version":"soon","platforms":{}})"},
      {"no platform", 200,
       R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"x","signature":"eA=="}}})"},
      {"no signature", 200,
       R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://a/b"}}})"},
      {"too large", 200, std::string(2 << 20, ' ')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.manifest(c.status, c.body);
    const auto r = Updater(options()).check();
    EXPECT_FALSE(r.update);
    EXPECT_FALSE(r.error.empty());
  }
}

TEST_F(UpdaterServerTest, StalledServerFailsTheCheckWithinItsLimit) {
  publish("0.4.0", "x", "version:0.4.0");
  server_.stall();
  const auto start = std::chrono::steady_clock::now();
  // The 1500 ms check_timeout from options() is what must end this check; 15 s is a loose bound.
  const auto r = Updater(options()).check();
  EXPECT_FALSE(r.update);
  EXPECT_FALSE(r.error.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);  // far below the server's stall
}

TEST_F(UpdaterServerTest, StalledDownloadFailsWithinItsLimit) {
  publish("0.4.0", "x", "version:0.4.0");
  Updater u(options());
  const auto found = u.check();
  ASSERT_TRUE(found.update) << found.error;
  server_.stall();
  const auto start = std::chrono::steady_clock::now();
  // The manifest was fetched before the stall, so only the download stalls, and the 2 s
  // stall_timeout must end it.
  const auto got = u.download(*found.update, {});
  EXPECT_FALSE(got.package);
  EXPECT_FALSE(got.error.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
}

TEST_F(UpdaterServerTest, OnlyHttpsOutsideLoopbackTests) {
  publish("0.4.0", "x", "version:0.4.0");
  Options strict = options();
  strict.allow_loopback_http = false;
  // Without the loopback allowance, even the local test server is refused as non-https.
  const auto r = Updater(strict).check();
  EXPECT_FALSE(r.update);
  EXPECT_NE(r.error.find("non-https"), std::string::npos) << r.error;

  Options remote = options();
  remote.server_url = "http://updates.example.invalid";
  EXPECT_NE(Updater(remote).check().error.find("non-https"), std::string::npos);

  // A package address in plain http off loopback is refused before any request.
  Updater u(options());
  auto found = u.check();
  ASSERT_TRUE(found.update) << found.error;
  // Rewriting the package address after a successful check shows that the download checks its own
  // URL.
  found.update->url = "http://updates.example.invalid/pkg";
  EXPECT_NE(u.download(*found.update, {}).error.find("non-https"), std::string::npos);
}

TEST_F(UpdaterServerTest, RefusedPackages) {
  const std::string package = "build 0.4.0";
  struct Case {
    const char* name;
    std::string offered;  // the manifest's version
    std::string comment;  // the signed trusted comment
    std::string served;   // the bytes the server sends
    const char* error;
  };
  // The trusted comment must name the offered version: a missing, different or older version
  // fails, as do bytes changed after signing.
  const Case cases[] = {
      {"modified after signing", "0.4.0", "version:0.4.0", package + "!", "does not verify"},
      {"no version in the comment", "0.4.0", "timestamp:1", package, "not version 0.4.0"},
      {"comment names another version", "0.4.0", "version:0.3.0", package, "not version 0.4.0"},
      {"signed older build offered as newer", "0.5.0", "version:0.2.0", package, "not version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish(c.offered, package, c.comment);
    server_.package(c.served);
    Updater u(options());
    const auto found = u.check();
    ASSERT_TRUE(found.update) << found.error;
    bool finished = false;
    // Finished must never be reported for a refused package, so verification comes before that
    // event.
    const auto got = u.download(*found.update, [&](const DownloadEvent& e) {
      finished |= e.kind == DownloadEvent::Kind::Finished;
    });
    EXPECT_FALSE(got.package);
    EXPECT_FALSE(finished);
    EXPECT_NE(got.error.find(c.error), std::string::npos) << got.error;
  }

  // A package signed by another key is refused as well.
  Signer other(dir_, "other");
  publish("0.4.0", package, "version:0.4.0");
  Updater u(options());
  auto found = u.check();
  ASSERT_TRUE(found.update);
  found.update->signature = other.sign(package, "version:0.4.0");
  EXPECT_NE(u.download(*found.update, {}).error.find("another key"), std::string::npos);
}

// A package served without a length streams to its file: memory stays far
// below the package's size (it held twice the size while the buffer grew).
TEST_F(UpdaterServerTest, APackageWithoutALengthIsKeptOutOfMemory) {
  // 64 MiB; the limit checked below is a quarter of that, 16 MiB.
  const std::size_t size = std::size_t(64) << 20;
  const std::string package(size, 'u');
  publish("0.4.0", package, "version:0.4.0");
  server_.without_length(true);
  Options o = options();
  // A large body on a busy machine: a pause of either side is no stall here.
  o.download_timeout = 60s;
  o.stall_timeout = 60s;
  Updater u(o);
  const auto found = u.check();
  ASSERT_TRUE(found.update) << found.error;
  // Seeded with 7 so that only a Started event carrying no length can empty it. With no Started
  // event, or one with a length, the check at the end fails.
  std::optional<std::uint64_t> content_length = 7;
  // The lambda's result decides whether a peak is returned at all; an empty rise means the
  // download failed or came with a length.
  const auto rise = testing::child_peak_bytes([&] {
    const auto got = u.download(*found.update, [&](const DownloadEvent& e) {
      if (e.kind == DownloadEvent::Kind::Started) content_length = e.content_length;
    });
    // The child's own failures do not reach the test: its error goes out here.
    if (!got.package) std::fprintf(stderr, "the download failed: %s\n", got.error.c_str());
    // Success needs a package, no announced length, and the full size on disk.
    return got.package && !content_length && fs::file_size(got.package->file()) == size;
  });
  ASSERT_TRUE(rise) << "the download failed or was sent with a length";
  EXPECT_LT(*rise, size / 4) << "peak rise " << (*rise >> 20) << " MiB for a 64 MiB package";
  // Nothing is left of the package once it is dropped.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(kDownloadPrefix)) << entry.path();
  }
}

TEST_F(UpdaterServerTest, PackageSizeIsCapped) {
  publish("0.4.0", std::string(64 << 10, 'z'), "version:0.4.0");
  Options o = options();
  // 16 KiB, a quarter of the 64 KiB package, so the download must stop part-way.
  o.max_package_bytes = 16 << 10;
  Updater u(o);
  const auto found = u.check();
  ASSERT_TRUE(found.update);
  const auto got = u.download(*found.update, {});
  EXPECT_FALSE(got.package);
  EXPECT_NE(got.error.find("larger than"), std::string::npos) << got.error;
  // The part that came is removed with the refusal.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(kDownloadPrefix)) << entry.path();
  }
}

// ---- Install ----

TEST_F(UpdaterTest, InstallReplacesTheProgramKeepingItsMode) {
  const fs::path program = dir_ / "tandrell";
  write_text(program, "old build");
  // An uncommon mode like 0751 shows that the mode was carried over rather than set to a default.
  ASSERT_EQ(::chmod(program.c_str(), 0751), 0);
  ASSERT_EQ(install(package_file("new build"), program), "");
  EXPECT_EQ(read_text(program), "new build");
  struct stat st {};
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3)
      << "no temporary file is left beside the program";  // program, two key files

  // A package kept on another file system is copied beside the program.
  if (fs::path shm = "/dev/shm"; fs::is_directory(shm)) {
    // The name uses kDownloadPrefix and the process id, so parallel runs do not collide.
    const fs::path elsewhere =
        shm / (std::string(kDownloadPrefix) + "test-" + std::to_string(::getpid()));
    write_text(elsewhere, "build from elsewhere");
    ASSERT_EQ(install(VerifiedPackage("0.5.0", elsewhere), program), "");
    EXPECT_EQ(read_text(program), "build from elsewhere");
    EXPECT_FALSE(fs::exists(elsewhere)) << "the package goes with its object";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
  }
}

TEST_F(UpdaterTest, FailedInstallLeavesTheProgramUntouched) {
  const fs::path program = dir_ / "tandrell";
  write_text(program, "old build");
  // A target that does not exist is refused with an error.
  EXPECT_FALSE(install(package_file("x"), dir_ / "missing").empty());

  // A package kept on another file system is copied beside the program, and
  // the disk refuses the copy part-way (a file size limit in a child).
  const fs::path elsewhere =
      fs::path("/dev/shm") / (std::string(kDownloadPrefix) + "limit-" + std::to_string(::getpid()));
  if (!fs::is_directory(elsewhere.parent_path())) GTEST_SKIP() << "no /dev/shm";
  write_text(elsewhere, std::string(1 << 20, 'n'));
  // The limit is set in a child process so that it does not affect the test process.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // With SIGXFSZ ignored, a write beyond the limit fails with an error instead of killing the
    // child, so install sees the failure.
    std::signal(SIGXFSZ, SIG_IGN);
    // 4096 bytes, far below the 1 MiB package, so the copy stops part-way.
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // Released without removing the file; the parent does that.
    auto* package = new VerifiedPackage("0.4.0", elsewhere);
    // Exit code 0 means install reported an error, which is what the parent expects.
    const std::string err = install(*package, program);
    ::_exit(err.empty() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the install reported success";
  fs::remove(elsewhere);
  // The program keeps its old bytes and no partial copy remains beside it.
  EXPECT_EQ(read_text(program), "old build");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
}

}  // namespace
}  // namespace tandrell::updater
