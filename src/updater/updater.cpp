/*
 * Checks for, downloads, verifies and installs program updates described by a JSON manifest and
 * signed with minisign. An Updater built from Options keeps the parsed public key, the running
 * version and the manifest address. check() fetches the manifest and reports a newer release for
 * this platform, download() streams its package to a private temporary file and accepts it only
 * when the signature verifies and its signed version equals the manifest's and is newer than the
 * running one, and install() renames the verified file over the program. Network fetches share one
 * libcurl helper that enforces https, a size cap and timeouts.
 */
#include "updater/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>

#include "common/log.h"
#include "shell/app_config.h"

namespace tandrell::updater {
namespace {

// libsodium and libcurl each need global initialization before use; call_once runs both a single
// time however many threads reach this first.
void init_libs_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    [[maybe_unused]] const int sodium = sodium_init();
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

std::string_view trim(std::string_view s) {
  // Trailing CR, LF, space and tab are removed, but only space and tab at the front, so text with
  // a leading newline keeps it.
  while (!s.empty() &&
         (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Strict base64: the whole input must decode.
std::optional<std::vector<std::uint8_t>> b64(std::string_view text) {
  text = trim(text);
  // Capacity is three bytes per four characters plus three spare, which covers any decoded length
  // the input can produce.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  // Splits on LF and drops one trailing CR per line; a final newline adds no empty line, while
  // blank lines in the middle are kept.
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::optional<PublicKey> key_from_line(std::string_view line) {
  auto raw = b64(line);
  // A public key decodes to 42 bytes: the two algorithm bytes 'E','d', an 8-byte key id at offset
  // 2 and a 32-byte Ed25519 key at offset 10.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return std::nullopt;
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

bool is_loopback_http(std::string_view url) {
  for (std::string_view prefix : {"http://127.0.0.1", "http://[::1]", "http://localhost"}) {
    if (url.starts_with(prefix)) {
      const auto rest = url.substr(prefix.size());
      // The prefix must be followed by the end, a port or a path, so a host such as
      // localhost.example.com does not count as loopback.
      if (rest.empty() || rest[0] == ':' || rest[0] == '/') return true;
    }
  }
  return false;
}

// State that the write callback shares with get(): where the body goes, how many bytes have
// arrived, the cap and why a transfer was stopped.
struct Fetch {
  std::vector<std::uint8_t> body;
  // When set, the body goes to this file as it arrives instead of `body`:
  // a package may be as large as its bound, and a body of unknown length
  // grown in memory took twice that at its peak.
  int file = -1;
  std::uint64_t received = 0;
  std::string write_error;
  std::size_t cap = 0;
  bool too_large = false;
  bool started = false;
  const std::function<void(const DownloadEvent&)>* on_event = nullptr;
  CURL* curl = nullptr;
};

void start_once(Fetch& f) {
  // The Started event is sent once per Fetch and only when a callback was given.
  if (f.started || f.on_event == nullptr) return;
  f.started = true;
  DownloadEvent ev;
  ev.kind = DownloadEvent::Kind::Started;
  curl_off_t length = -1;
  if (curl_easy_getinfo(f.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length >= 0) {
    ev.content_length = static_cast<std::uint64_t>(length);
  }
  (*f.on_event)(ev);
}

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto& f = *static_cast<Fetch*>(user);
  const size_t n = size * count;
  // The cap is checked before any byte of the chunk is stored, so at most cap bytes are ever kept
  // in memory or on disk.
  if (f.received + n > f.cap) {
    f.too_large = true;
    return 0;  // aborts the transfer
  }
  start_once(f);
  if (f.file >= 0) {
    for (size_t done = 0; done < n;) {
      const ssize_t w = ::write(f.file, data + done, n - done);
      // A write interrupted by a signal is retried; a partial write continues from the bytes
      // already written.
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        f.write_error = std::strerror(errno);
        // Returning less than n makes libcurl abort the transfer, and get() then reports
        // write_error.
        return 0;
      }
      done += size_t(w);
    }
  } else {
    f.body.insert(f.body.end(), data, data + n);
  }
  // received counts only stored bytes and later gives the file size to verification.
  f.received += n;
  if (f.on_event != nullptr) {
    DownloadEvent ev;
    ev.kind = DownloadEvent::Kind::Progress;
    ev.chunk_length = n;
    (*f.on_event)(ev);
  }
  return n;
}

struct FetchLimits {
  std::chrono::milliseconds total;
  std::chrono::seconds stall;
  std::size_t cap;
  bool allow_loopback_http;
};

// GET `url` into memory; the error is empty on success.
std::string get(const std::string& url, const FetchLimits& limits, Fetch& f) {
  init_libs_once();
  // Plain http is allowed only when the options permit it and the address is a loopback one;
  // everything else must be https.
  const bool plain = limits.allow_loopback_http && is_loopback_http(url);
  if (!url.starts_with("https://") && !plain) return "refused a non-https address: " + url_for_log(url);
  CURL* h = curl_easy_init();
  if (h == nullptr) return "cannot create an HTTP client";
  f.curl = h;
  f.cap = limits.cap;
  char error[CURL_ERROR_SIZE] = {0};
  const char* protocols = plain ? "http,https" : "https";
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  // Redirects may only lead to https, even when the first request used loopback http.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::min<std::int64_t>(limits.total.count(), 10000)));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // A transfer slower than one byte per second for the stall period is aborted.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall.count()));
  // With a length announced by the server, libcurl can refuse an oversized body before any of it
  // arrives; the callback's own check covers bodies of unknown length.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.cap));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &f);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  std::string out;
  // Reasons are checked in this order, so a body cut off at the cap is reported as too large
  // rather than as libcurl's write error.
  if (f.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    out = "the response is larger than " + std::to_string(limits.cap) + " bytes";
  } else if (!f.write_error.empty()) {
    out = "cannot write the package: " + f.write_error;
  } else if (rc != CURLE_OK) {
    out = error[0] != '\0' ? error : curl_easy_strerror(rc);
  } else if (status != 200) {
    out = "the server answered HTTP " + std::to_string(status);
  }
  curl_easy_cleanup(h);
  f.curl = nullptr;
  return out;
}

// The trusted comment names the package's version as a word "version:<v>".
std::optional<std::string> comment_version(std::string_view comment) {
  std::size_t pos = 0;
  while (pos < comment.size()) {
    // Words are separated by spaces or tabs; runs of separators give empty words, which are
    // skipped. Example: "timestamp:1 file:app version:1.4.0" yields "1.4.0".
    const auto end = comment.find_first_of(" \t", pos);
    const auto word = comment.substr(pos, end == std::string_view::npos ? end : end - pos);
    if (word.starts_with("version:")) return std::string(word.substr(8));
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return std::nullopt;
}

}  // namespace

// Accepts three forms: a bare key line, the text of a key file whose second line is the key, or
// base64 of such a file text.
std::optional<PublicKey> parse_public_key(std::string_view text) {
  init_libs_once();
  text = trim(text);
  if (text.empty()) return std::nullopt;
  std::string decoded;
  if (!text.starts_with("untrusted comment:")) {
    // A lone key line is tried first; only when it fails is the text treated as base64 of a whole
    // key file.
    if (auto key = key_from_line(text)) return key;
    auto raw = b64(text);
    if (!raw) return std::nullopt;
    decoded.assign(raw->begin(), raw->end());
    text = decoded;
  }
  const auto ls = lines(text);
  // Decoded or given directly, the file's first line must be the untrusted comment and its second
  // the key.
  if (ls.size() < 2 || !ls[0].starts_with("untrusted comment:")) return std::nullopt;
  return key_from_line(ls[1]);
}

namespace {

// A signature file taken apart; `error` set when it is refused before any
// data is looked at.
struct ParsedSignature {
  std::string error;
  bool prehashed = false;
  std::vector<std::uint8_t> sig;     // algorithm, key id, signature
  std::vector<std::uint8_t> global;  // over the signature and the comment
  std::string comment;
};

// A signature file has four lines: untrusted comment, base64 signature, trusted comment, base64
// global signature.
ParsedSignature parse_signature(const PublicKey& key, std::string_view signature_file) {
  ParsedSignature p;
  const auto ls = lines(signature_file);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (ls.size() < 4 || !ls[0].starts_with("untrusted comment:") || !ls[2].starts_with(kTrusted)) {
    p.error = "the signature is not a minisign signature";
    return p;
  }
  auto sig = b64(ls[1]);
  auto global = b64(ls[3]);
  // The signature line decodes to 74 bytes: two algorithm bytes, an 8-byte key id at offset 2 and
  // a 64-byte signature at offset 10. The global signature is one bare 64-byte signature.
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES) {
    p.error = "the signature is not a minisign signature";
    return p;
  }
  // "ED" marks a signature over the BLAKE2b-512 hash of the data, "Ed" a signature over the data
  // itself; any other pair is refused.
  p.prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!p.prehashed && !legacy) {
    p.error = "unknown signature algorithm";
    return p;
  }
  // The key id is compared before any package bytes are read, so a package signed with a different
  // key fails fast with its own message.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2)) {
    p.error = "the package is signed with another key";
    return p;
  }
  p.sig = std::move(*sig);
  p.global = std::move(*global);
  // The trusted comment is taken after the "trusted comment: " prefix; this exact text is part of
  // what the global signature covers.
  p.comment = std::string(ls[2].substr(kTrusted.size()));
  return p;
}

// `message` is the data for a legacy signature, its BLAKE2b-512 for a
// prehashed one.
Verification finish_verify(const PublicKey& key, const ParsedSignature& p,
                           std::span<const std::uint8_t> message) {
  Verification v;
  const std::uint8_t* signature = p.sig.data() + 10;
  // The signature is checked first against the data or hash; only then is the trusted comment
  // checked.
  if (crypto_sign_verify_detached(signature, message.data(), message.size(), key.key.data()) != 0) {
    v.error = "the package's signature does not verify";
    return v;
  }
  // The global signature covers the 64 signature bytes followed by the trusted comment text.
  std::vector<std::uint8_t> signed_part(signature, signature + crypto_sign_BYTES);
  signed_part.insert(signed_part.end(), p.comment.begin(), p.comment.end());
  if (crypto_sign_verify_detached(p.global.data(), signed_part.data(), signed_part.size(),
                                  key.key.data()) != 0) {
    v.error = "the signature's trusted comment does not verify";
    return v;
  }
  v.ok = true;
  v.trusted_comment = p.comment;
  return v;
}

}  // namespace

Verification verify_file(const PublicKey& key, std::string_view signature_file, int fd,
                         std::uint64_t size) {
  init_libs_once();
  const ParsedSignature p = parse_signature(key, signature_file);
  if (!p.error.empty()) return Verification{false, p.error, {}};
  const auto unreadable = [] {
    return Verification{false, std::string("cannot read the package: ") + std::strerror(errno), {}};
  };
  if (!p.prehashed) {
    // An empty package skips mmap, which cannot map zero bytes, and verifies an empty message.
    if (size == 0) return finish_verify(key, p, {});
    // The legacy form needs the whole file as one message, so it is mapped read-only rather than
    // read into memory.
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) return unreadable();
    ::madvise(mapped, size, MADV_SEQUENTIAL);
    Verification v =
        finish_verify(key, p, {static_cast<const std::uint8_t*>(mapped), std::size_t(size)});
    ::munmap(mapped, size);
    return v;
  }
  crypto_generichash_state state;
  // The prehashed form hashes the file in 1 MiB pieces with 64-byte BLAKE2b, so memory stays
  // bounded whatever the package size.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<std::uint8_t> piece(std::size_t(1) << 20);
  for (std::uint64_t at = 0; at < size;) {
    const ssize_t n =
        ::pread(fd, piece.data(), std::min<std::uint64_t>(piece.size(), size - at), off_t(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unreadable();
    // A read of zero bytes before size bytes were hashed means the file is shorter than expected;
    // it is reported as an I/O error.
    if (n == 0) {
      errno = EIO;
      return unreadable();
    }
    crypto_generichash_update(&state, piece.data(), std::size_t(n));
    at += std::uint64_t(n);
  }
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return finish_verify(key, p, hash);
}

std::optional<Version> parse_version(std::string_view text) {
  // One leading 'v' is dropped, and build metadata after '+' is discarded, but a '+' with nothing
  // after it is refused. Example: "v1.2.3-rc.1+abc" gives core "1.2.3" and pre-release "rc.1".
  if (text.starts_with('v')) text.remove_prefix(1);
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    if (plus + 1 == text.size()) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::string_view core = text, pre;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    pre = text.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
  }
  Version v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = core.find('.');
    const auto part = core.substr(0, i < 2 ? dot : std::string_view::npos);
    // Each of the three parts must be non-empty and without a leading zero, and the first two must
    // be followed by a dot. So "1.02.3" and "1.2" are refused.
    if (part.empty() || (part.size() > 1 && part[0] == '0') ||
        (i < 2 && dot == std::string_view::npos))
      return std::nullopt;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), *parts[i]);
    // from_chars must read the whole part and fit in uint64; any other character or an overflow
    // refuses the version.
    if (ec != std::errc() || p != part.data() + part.size()) return std::nullopt;
    if (i < 2) core.remove_prefix(dot + 1);
  }
  while (!pre.empty()) {
    const auto dot = pre.find('.');
    const auto id = pre.substr(0, dot);
    // Each dot-separated pre-release part must be non-empty and hold only letters, digits or '-';
    // a trailing dot is refused.
    if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
        }))
      return std::nullopt;
    v.pre.emplace_back(id);
    if (dot == std::string_view::npos) break;
    pre.remove_prefix(dot + 1);
    if (pre.empty()) return std::nullopt;
  }
  return v;
}

int compare(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // Equal cores with exactly one side lacking a pre-release: the side without it is newer, so
  // 1.0.0 > 1.0.0-rc.1.
  if (a.pre.empty() || b.pre.empty())
    return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  const auto numeric = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    if (x == y) continue;
    const bool nx = numeric(x), ny = numeric(y);
    if (nx && ny) {
      // Numeric parts compare by length first, then by text, so "2" < "10".
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      return x < y ? -1 : 1;
    }
    // A numeric part is older than an alphanumeric one, and two alphanumeric parts compare byte by
    // byte.
    if (nx != ny) return nx ? -1 : 1;
    return x < y ? -1 : 1;
  }
  if (a.pre.size() == b.pre.size()) return 0;
  // When all shared parts match, the longer list is newer, so "alpha" < "alpha.1".
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

Options options_from_build() {
  const auto& s = shell::service_settings();
  Options o;
  o.server_url = s.update_server_url;
  o.pubkey = s.update_pubkey;
  o.current_version = std::string(shell::app_version());
  o.allow_loopback_http = s.allow_loopback_http;
  return o;
}

Updater::Updater(Options options) : options_(std::move(options)) {
  // Each check stops at the first missing or invalid piece, setting off_reason_ and leaving later
  // members unset.
  if (options_.server_url.empty()) {
    off_reason_ = "Updates are off: this build has no update address";
    return;
  }
  if (trim(options_.pubkey).empty()) {
    off_reason_ = "Updates are off: this build has no update-signing key";
    return;
  }
  key_ = parse_public_key(options_.pubkey);
  if (!key_) {
    off_reason_ = "Updates are off: the update-signing key is not a minisign public key";
    return;
  }
  current_ = parse_version(options_.current_version);
  if (!current_) {
    off_reason_ = "Updates are off: the running version is not a semantic version";
    return;
  }
  std::string base = options_.server_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  manifest_url_ = base + std::string(shell::kUpdateManifestPath);
}

CheckResult Updater::check() const {
  CheckResult r;
  if (!enabled()) {
    r.error = off_reason_;
    return r;
  }
  Fetch f;
  const std::string err = get(manifest_url_,
                              {options_.check_timeout,
                               std::chrono::duration_cast<std::chrono::seconds>(
                                   options_.check_timeout + std::chrono::milliseconds(999)),
                               options_.max_manifest_bytes, options_.allow_loopback_http},
                              f);
  if (!err.empty()) {
    r.error = "Update check failed: " + err;
    return r;
  }
  // Parsing runs without exceptions; malformed JSON gives a discarded value, which the object
  // check below refuses.
  const auto doc = nlohmann::json::parse(f.body.begin(), f.body.end(), nullptr, false);
  const auto text = [&](const nlohmann::json& obj, const char* key) -> std::optional<std::string> {
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (!doc.is_object()) {
    r.error = "Update check failed: the manifest is not a JSON object";
    return r;
  }
  const auto version = text(doc, "version");
  const auto parsed = version ? parse_version(*version) : std::nullopt;
  if (!parsed) {
    r.error = "Update check failed: the manifest has no valid version";
    return r;
  }
  // A manifest whose version is not newer returns neither an error nor an update; the platform
  // entry is not looked at.
  if (compare(*parsed, *current_) <= 0) return r;  // nothing newer
  const auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) {
    r.error = "Update check failed: the manifest has no platforms";
    return r;
  }
  const auto entry = platforms->find(std::string(kPlatformKey));
  if (entry == platforms->end() || !entry->is_object()) {
    r.error = "Update check failed: the manifest has no package for " + std::string(kPlatformKey);
    return r;
  }
  const auto url = text(*entry, "url");
  const auto signature = text(*entry, "signature");
  std::optional<std::vector<std::uint8_t>> sig_file;
  // The signature field is base64 of the whole signature file; it is decoded here, and a bad
  // encoding is refused with a missing address.
  if (signature) sig_file = b64(*signature);
  if (!url || !sig_file) {
    r.error = "Update check failed: the package entry lacks its address or signature";
    return r;
  }
  Update u;
  // The manifest's version text is kept as written, prefix included, and parsed again when the
  // download is verified.
  u.version = *version;
  u.notes = text(doc, "notes").value_or("");
  u.pub_date = text(doc, "pub_date").value_or("");
  u.url = *url;
  u.signature.assign(sig_file->begin(), sig_file->end());
  r.update = std::move(u);
  return r;
}

DownloadResult Updater::download(const Update& update,
                                 const std::function<void(const DownloadEvent&)>& on_event) const {
  DownloadResult r;
  if (!enabled()) {
    r.error = off_reason_;
    return r;
  }
  std::error_code ec;
  const std::filesystem::path dir = options_.package_dir.empty()
                                        ? std::filesystem::temp_directory_path(ec)
                                        : options_.package_dir;
  // The name shares the prefix that remove_stale_downloads deletes, and mkostemp replaces the six
  // X's to create a new file.
  std::string name = (dir / (std::string(kDownloadPrefix) + "XXXXXX")).string();
  // mkostemp makes the file 0600: only the user may read or change the
  // package before it is verified and installed.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    r.error =
        "Download failed: cannot write beside the program: " + std::string(std::strerror(errno));
    return r;
  }
  // Removes the file on every way out but success.
  VerifiedPackage pending(update.version, name);
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_file{fd};
  Fetch f;
  f.file = fd;
  // The callback is passed by address and only when set; Fetch borrows it for this call.
  f.on_event = on_event ? &on_event : nullptr;
  const std::string err = get(update.url,
                              {options_.download_timeout, options_.stall_timeout,
                               options_.max_package_bytes, options_.allow_loopback_http},
                              f);
  if (!err.empty()) {
    r.error = "Download failed: " + err;
    return r;
  }
  // EINVAL is accepted because some files do not support fsync; any other failure refuses the
  // package.
  if (::fsync(fd) != 0 && errno != EINVAL) {
    r.error = "Download failed: cannot write the package: " + std::string(std::strerror(errno));
    return r;
  }
  // An empty body never triggered the write callback, so Started is sent here, before Finished;
  // start_once makes this a no-op otherwise.
  start_once(f);  // an empty body still starts
  // The size given is the number of bytes written, not a length the server announced.
  const auto v = verify_file(*key_, update.signature, fd, f.received);
  if (!v.ok) {
    r.error = "Update refused: " + v.error;
    return r;
  }
  // The signed comment binds the bytes to a version, so a signed older build
  // cannot be served as this release or as an upgrade.
  const auto signed_version = comment_version(v.trusted_comment);
  const auto manifest_version = parse_version(update.version);
  const auto parsed = signed_version ? parse_version(*signed_version) : std::nullopt;
  // The version in the signed comment must equal the manifest's. Example: manifest "1.5.0" with
  // "version:1.4.0" signed is refused.
  if (!parsed || !manifest_version || compare(*parsed, *manifest_version) != 0) {
    r.error = "Update refused: the signed package is not version " + update.version;
    return r;
  }
  // Checked again against the running version with the signed value, since the manifest's claim
  // alone was what check() compared.
  if (compare(*parsed, *current_) <= 0) {
    r.error = "Update refused: the signed package is not newer than the running version";
    return r;
  }
  if (on_event) {
    DownloadEvent done;
    done.kind = DownloadEvent::Kind::Finished;
    on_event(done);
  }
  // Moving the pending package out hands the file to the result, so this function's exit no longer
  // deletes it.
  r.package = std::move(pending);
  return r;
}

VerifiedPackage::~VerifiedPackage() {
  // A moved-from package has an empty path and deletes nothing.
  if (!file_.empty()) ::unlink(file_.c_str());
}

VerifiedPackage& VerifiedPackage::operator=(VerifiedPackage&& other) noexcept {
  if (this != &other) {
    // The package's own file is deleted before it takes the other's, and the other's path is
    // emptied so its destructor deletes nothing.
    if (!file_.empty()) ::unlink(file_.c_str());
    version_ = std::move(other.version_);
    file_ = std::exchange(other.file_, {});
  }
  return *this;
}

void remove_stale_downloads(const std::filesystem::path& dir) {
  std::error_code ec;
  // Iteration stops at the first directory error, including a missing directory; removal failures
  // are ignored one file at a time.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(kDownloadPrefix)) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

namespace {

// Copies `source` to a new private file in `folder`; its name, or the error.
std::string copy_beside(const std::filesystem::path& source, const std::filesystem::path& folder,
                        std::string& error) {
  std::string name = (folder / (std::string(kDownloadPrefix) + "XXXXXX")).string();
  // The copy is created in the program's folder, so the later rename stays within one file system.
  const int out = ::mkostemp(name.data(), O_CLOEXEC);
  if (out < 0) {
    error = "cannot write beside the program: " + std::string(std::strerror(errno));
    return {};
  }
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = in >= 0;
  std::vector<char> piece(std::size_t(1) << 20);
  while (ok) {
    const ssize_t n = ::read(in, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // Each chunk is written until all of it is out; a write returning 0 or an error other than
    // EINTR ends the copy.
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = ::write(out, piece.data() + done, std::size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) done += w;
    }
  }
  // errno is saved before close can change it, so the message names the failing read or write.
  const int err = errno;
  if (in >= 0) ::close(in);
  // The copy is flushed to disk before it can replace the program; a failed flush counts as a
  // failed copy.
  ok = ok && ::fsync(out) == 0;
  ::close(out);
  if (!ok) {
    ::unlink(name.c_str());
    error = "cannot write the new program: " + std::string(std::strerror(err));
    return {};
  }
  return name;
}

}  // namespace

std::string install(const VerifiedPackage& package, const std::filesystem::path& program) {
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0)
    return "cannot read the program file: " + std::string(std::strerror(errno));
  // Only a regular file is replaced, so a directory or device at that path is refused before
  // anything changes.
  if (!S_ISREG(st.st_mode)) return "the program is not a regular file";
  // A bare file name has no parent, so the current directory is used for the copy and the folder
  // flush.
  const std::filesystem::path folder = program.parent_path().empty() ? "." : program.parent_path();
  // The new file gets the program's permission bits, including setuid, setgid and sticky, before
  // it takes the program's name.
  if (::chmod(package.file().c_str(), st.st_mode & 07777) != 0)
    return "cannot set the new program's mode: " + std::string(std::strerror(errno));
  // rename swaps the program in one step; EXDEV means the package lies on another file system,
  // where rename cannot move it.
  if (::rename(package.file().c_str(), program.c_str()) != 0) {
    if (errno != EXDEV) return "cannot replace the program: " + std::string(std::strerror(errno));
    // Kept on another file system: copied beside the program first, so the
    // program is still replaced whole or not at all.
    std::string error;
    const std::string copy = copy_beside(package.file(), folder, error);
    if (copy.empty()) return error;
    // On failure the copy is unlinked; the package file itself stays until its VerifiedPackage is
    // destroyed.
    if (::chmod(copy.c_str(), st.st_mode & 07777) != 0 ||
        ::rename(copy.c_str(), program.c_str()) != 0) {
      error = "cannot replace the program: " + std::string(std::strerror(errno));
      ::unlink(copy.c_str());
      return error;
    }
  }
  // The rename is durable once the folder is flushed.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace tandrell::updater
