#include "updater/updater.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>

#include "common/web_calls.h"
#include "shell/app_config.h"

namespace tandrell::updater {
namespace {

void init_libs_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    [[maybe_unused]] const int sodium = sodium_init();
    web::calls().global_init(CURL_GLOBAL_DEFAULT);
  });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() &&
         (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Strict base64: the whole input must decode.
std::optional<std::vector<std::uint8_t>> b64(std::string_view text) {
  text = trim(text);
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
      if (rest.empty() || rest[0] == ':' || rest[0] == '/') return true;
    }
  }
  return false;
}

struct Fetch {
  std::vector<std::uint8_t> body;
  std::size_t cap = 0;
  bool too_large = false;
  bool started = false;
  const std::function<void(const DownloadEvent&)>* on_event = nullptr;
  CURL* curl = nullptr;
};

void start_once(Fetch& f) {
  if (f.started || f.on_event == nullptr) return;
  f.started = true;
  DownloadEvent ev;
  ev.kind = DownloadEvent::Kind::Started;
  curl_off_t length = -1;
  if (web::calls().easy_getinfo(f.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length >= 0) {
    ev.content_length = static_cast<std::uint64_t>(length);
  }
  (*f.on_event)(ev);
}

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto& f = *static_cast<Fetch*>(user);
  const size_t n = size * count;
  if (f.body.size() + n > f.cap) {
    f.too_large = true;
    return 0;  // aborts the transfer
  }
  start_once(f);
  f.body.insert(f.body.end(), data, data + n);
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
  const bool plain = limits.allow_loopback_http && is_loopback_http(url);
  if (!url.starts_with("https://") && !plain) return "refused a non-https address: " + url;
  CURL* h = web::calls().easy_init();
  if (h == nullptr) return "cannot create an HTTP client";
  f.curl = h;
  f.cap = limits.cap;
  char error[CURL_ERROR_SIZE] = {0};
  const char* protocols = plain ? "http,https" : "https";
  web::calls().easy_setopt(h, CURLOPT_URL, url.c_str());
  web::calls().easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  web::calls().easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  web::calls().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  web::calls().easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  web::calls().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  web::calls().easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  web::calls().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                           static_cast<long>(std::min<std::int64_t>(limits.total.count(), 10000)));
  web::calls().easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  web::calls().easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall.count()));
  web::calls().easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.cap));
  web::calls().easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  web::calls().easy_setopt(h, CURLOPT_WRITEDATA, &f);
  web::calls().easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = web::calls().easy_perform(h);
  long status = 0;
  web::calls().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  std::string out;
  if (f.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    out = "the response is larger than " + std::to_string(limits.cap) + " bytes";
  } else if (rc != CURLE_OK) {
    out = error[0] != '\0' ? error : web::calls().easy_strerror(rc);
  } else if (status != 200) {
    out = "the server answered HTTP " + std::to_string(status);
  }
  web::calls().easy_cleanup(h);
  f.curl = nullptr;
  return out;
}

// The trusted comment names the package's version as a word "version:<v>".
std::optional<std::string> comment_version(std::string_view comment) {
  std::size_t pos = 0;
  while (pos < comment.size()) {
    const auto end = comment.find_first_of(" \t", pos);
    const auto word = comment.substr(pos, end == std::string_view::npos ? end : end - pos);
    if (word.starts_with("version:")) return std::string(word.substr(8));
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<PublicKey> parse_public_key(std::string_view text) {
  init_libs_once();
  text = trim(text);
  if (text.empty()) return std::nullopt;
  std::string decoded;
  if (!text.starts_with("untrusted comment:")) {
    if (auto key = key_from_line(text)) return key;
    auto raw = b64(text);
    if (!raw) return std::nullopt;
    decoded.assign(raw->begin(), raw->end());
    text = decoded;
  }
  const auto ls = lines(text);
  if (ls.size() < 2 || !ls[0].starts_with("untrusted comment:")) return std::nullopt;
  return key_from_line(ls[1]);
}

Verification verify(const PublicKey& key, std::string_view signature_file,
                    std::span<const std::uint8_t> data) {
  init_libs_once();
  Verification v;
  const auto ls = lines(signature_file);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (ls.size() < 4 || !ls[0].starts_with("untrusted comment:") || !ls[2].starts_with(kTrusted)) {
    v.error = "the signature is not a minisign signature";
    return v;
  }
  auto sig = b64(ls[1]);
  auto global = b64(ls[3]);
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES) {
    v.error = "the signature is not a minisign signature";
    return v;
  }
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) {
    v.error = "unknown signature algorithm";
    return v;
  }
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2)) {
    v.error = "the package is signed with another key";
    return v;
  }
  const std::uint8_t* signature = sig->data() + 10;
  int rc;
  if (prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(signature, hash.data(), hash.size(), key.key.data());
  } else {
    rc = crypto_sign_verify_detached(signature, data.data(), data.size(), key.key.data());
  }
  if (rc != 0) {
    v.error = "the package's signature does not verify";
    return v;
  }
  const std::string_view comment = ls[2].substr(kTrusted.size());
  std::vector<std::uint8_t> signed_part(signature, signature + crypto_sign_BYTES);
  signed_part.insert(signed_part.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_part.data(), signed_part.size(),
                                  key.key.data()) != 0) {
    v.error = "the signature's trusted comment does not verify";
    return v;
  }
  v.ok = true;
  v.trusted_comment = std::string(comment);
  return v;
}

std::optional<Version> parse_version(std::string_view text) {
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
    if (part.empty() || (part.size() > 1 && part[0] == '0') ||
        (i < 2 && dot == std::string_view::npos))
      return std::nullopt;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), *parts[i]);
    if (ec != std::errc() || p != part.data() + part.size()) return std::nullopt;
    if (i < 2) core.remove_prefix(dot + 1);
  }
  while (!pre.empty()) {
    const auto dot = pre.find('.');
    const auto id = pre.substr(0, dot);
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
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      return x < y ? -1 : 1;
    }
    if (nx != ny) return nx ? -1 : 1;
    return x < y ? -1 : 1;
  }
  if (a.pre.size() == b.pre.size()) return 0;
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
  if (signature) sig_file = b64(*signature);
  if (!url || !sig_file) {
    r.error = "Update check failed: the package entry lacks its address or signature";
    return r;
  }
  Update u;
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
  Fetch f;
  f.on_event = on_event ? &on_event : nullptr;
  const std::string err = get(update.url,
                              {options_.download_timeout, options_.stall_timeout,
                               options_.max_package_bytes, options_.allow_loopback_http},
                              f);
  if (!err.empty()) {
    r.error = "Download failed: " + err;
    return r;
  }
  start_once(f);  // an empty body still starts
  const auto v = verify(*key_, update.signature, f.body);
  if (!v.ok) {
    r.error = "Update refused: " + v.error;
    return r;
  }
  // The signed comment binds the bytes to a version, so a signed older build
  // cannot be served as this release or as an upgrade.
  const auto signed_version = comment_version(v.trusted_comment);
  const auto manifest_version = parse_version(update.version);
  const auto parsed = signed_version ? parse_version(*signed_version) : std::nullopt;
  if (!parsed || !manifest_version || compare(*parsed, *manifest_version) != 0) {
    r.error = "Update refused: the signed package is not version " + update.version;
    return r;
  }
  if (compare(*parsed, *current_) <= 0) {
    r.error = "Update refused: the signed package is not newer than the running version";
    return r;
  }
  if (on_event) {
    DownloadEvent done;
    done.kind = DownloadEvent::Kind::Finished;
    on_event(done);
  }
  r.package = VerifiedPackage{update.version, std::move(f.body)};
  return r;
}

std::string install(const VerifiedPackage& package, const std::filesystem::path& program) {
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0)
    return "cannot read the program file: " + std::string(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return "the program is not a regular file";
  std::string tmpl =
      (program.parent_path() / ("." + program.filename().string() + ".update-XXXXXX")).string();
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return "cannot write beside the program: " + std::string(std::strerror(errno));
  const auto fail = [&](const char* what) {
    const std::string msg = std::string(what) + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(tmpl.c_str());
    return msg;
  };
  std::size_t done = 0;
  while (done < package.bytes.size()) {
    const ssize_t n = ::write(fd, package.bytes.data() + done, package.bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot write the new program");
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, st.st_mode & 07777) != 0) return fail("cannot set the new program's mode");
  if (::fsync(fd) != 0) return fail("cannot flush the new program");
  if (::close(fd) != 0) {
    ::unlink(tmpl.c_str());
    return "cannot close the new program: " + std::string(std::strerror(errno));
  }
  if (::rename(tmpl.c_str(), program.c_str()) != 0) {
    const std::string msg = "cannot replace the program: " + std::string(std::strerror(errno));
    ::unlink(tmpl.c_str());
    return msg;
  }
  // The rename is durable once the folder is flushed.
  const int dir = ::open(program.parent_path().empty() ? "." : program.parent_path().c_str(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace tandrell::updater
