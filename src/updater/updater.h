// The program's own updater: reads the release manifest from the update
// server, downloads the package for this platform, verifies its minisign
// signature against the key built into the program and puts the verified
// bytes in place of the program file. With no update address or no key the
// updater is off and says so; nothing is fetched then.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tandrell::updater {

// The manifest's key for the package of this platform.
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

// ---- Signatures (minisign) ----

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Accepts the key as the build setting holds it (base64 of the two-line
// public key file), the key file's text itself, or its bare key line.
std::optional<PublicKey> parse_public_key(std::string_view text);

struct Verification {
  bool ok = false;
  std::string error;            // why the signature was refused
  std::string trusted_comment;  // the signed comment, when ok
};

// Checks a minisign signature file's text over the first `size` bytes of the
// open file `fd`: the key id, the signature (prehashed "ED", read in pieces,
// or legacy "Ed", which needs the whole file mapped) and the global signature
// over the trusted comment.
Verification verify_file(const PublicKey& key, std::string_view signature_file, int fd,
                         std::uint64_t size);

// ---- Versions ----

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers, empty for a release
};
std::optional<Version> parse_version(std::string_view text);  // a leading "v" is allowed
// <0, 0, >0 in the order of semantic versioning (build metadata ignored).
int compare(const Version& a, const Version& b);

// ---- Updater ----

struct Options {
  std::string server_url;       // base address; the manifest is below it
  std::string pubkey;           // as parse_public_key takes it
  std::string current_version;  // the running program's version
  std::chrono::milliseconds check_timeout{5000};
  std::chrono::milliseconds download_timeout{std::chrono::minutes(10)};
  // A download that moves no byte for this long is abandoned.
  std::chrono::seconds stall_timeout{30};
  std::size_t max_manifest_bytes = 1 << 20;
  std::size_t max_package_bytes = std::size_t{512} << 20;
  // Where a download is written as it arrives, in a private file, until it
  // is installed: the program's own folder, so installing is a rename. The
  // temporary folder when empty.
  std::filesystem::path package_dir;
  // Plain http to 127.0.0.1 / ::1 / localhost; only tests set it.
  bool allow_loopback_http = false;
};

// The options from the program's build settings and its version.
Options options_from_build();

struct Update {
  std::string version;
  std::string notes;      // release notes, empty when absent
  std::string pub_date;   // empty when absent
  std::string url;        // the package for this platform
  std::string signature;  // the minisign signature file's text
};

struct CheckResult {
  std::optional<Update> update;  // set only when newer than the running version
  std::string error;             // set when the check failed
};

struct DownloadEvent {
  enum class Kind { Started, Progress, Finished };
  Kind kind = Kind::Started;
  std::optional<std::uint64_t> content_length;  // Started only, when the server sent one
  std::size_t chunk_length = 0;                 // Progress only
};

// A download that was verified, in a private (0600) file of its own that
// installing puts in place of the program; the file goes with the package
// when it is not installed.
class VerifiedPackage {
 public:
  VerifiedPackage(std::string version, std::filesystem::path file)
      : version_(std::move(version)), file_(std::move(file)) {}
  ~VerifiedPackage();
  VerifiedPackage(VerifiedPackage&& other) noexcept
      : version_(std::move(other.version_)), file_(std::exchange(other.file_, {})) {}
  VerifiedPackage& operator=(VerifiedPackage&& other) noexcept;
  VerifiedPackage(const VerifiedPackage&) = delete;
  VerifiedPackage& operator=(const VerifiedPackage&) = delete;

  const std::string& version() const { return version_; }
  const std::filesystem::path& file() const { return file_; }

 private:
  std::string version_;
  std::filesystem::path file_;
};

// How the files of downloads begin; those a process left when it ended
// mid-download are removed by remove_stale_downloads.
inline constexpr std::string_view kDownloadPrefix = ".tandrell-update-";
void remove_stale_downloads(const std::filesystem::path& dir);

struct DownloadResult {
  std::optional<VerifiedPackage> package;
  std::string error;
};

class Updater {
 public:
  explicit Updater(Options options);

  bool enabled() const { return off_reason_.empty(); }
  // Why the updater is off; empty when it is on.
  const std::string& off_reason() const { return off_reason_; }

  CheckResult check() const;
  DownloadResult download(const Update& update,
                          const std::function<void(const DownloadEvent&)>& on_event) const;

 private:
  Options options_;
  std::optional<PublicKey> key_;
  std::optional<Version> current_;
  std::string manifest_url_;
  std::string off_reason_;
};

// Gives the package's file the program's mode and renames it over the
// program (copying it beside the program first when it lies on another file
// system). On failure the program file is untouched and the error says why;
// empty on success.
std::string install(const VerifiedPackage& package, const std::filesystem::path& program);

}  // namespace tandrell::updater
