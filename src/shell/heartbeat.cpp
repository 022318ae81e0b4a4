/*
 * Sends the anonymous usage heartbeat on a detached thread, through startup_heartbeat_task,
 * send_telemetry_heartbeat and then post_json. The send is skipped without a service address, when
 * the database says telemetry is off, or when the last accepted send is under an hour old. The
 * body carries the database's anonymous id, the version, a locale from the environment and the
 * platform. Only a 2xx reply stores the time in the database.
 */
#include "shell/heartbeat.h"

#include <curl/curl.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "common/log.h"
#include "database/json_forms.h"
#include "shell/app_config.h"

namespace tandrell::shell {
namespace {

constexpr std::int64_t kMinSecondsBetween = 3600;
constexpr const char* kPlatform = "linux";

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Accepts the reply body and drops it, so libcurl writes nothing to standard output.
size_t discard_body(char*, size_t size, size_t count, void*) {
  return size * count;
}

// status stays 0 whenever error is set.
struct Outcome {
  long status = 0;
  std::string error;  // set when no response arrived
};

// Redirects are followed up to ten times, and like the first request only over http or https; the
// timeout covers the whole transfer. On failure error takes libcurl's detailed buffer, or the
// code's generic text when the buffer stayed empty.
Outcome post_json(const std::string& url, const std::string& body,
                  std::chrono::milliseconds timeout) {
  init_curl_once();
  Outcome out;
  CURL* h = curl_easy_init();
  if (h == nullptr) {
    out.error = "cannot create an HTTP client";
    return out;
  }
  char error[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard_body);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    out.error = error[0] != '\0' ? error : curl_easy_strerror(rc);
  } else {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return out;
}

// True when a heartbeat accepted less than an hour ago (or stamped in the
// future) makes this one unnecessary.
bool recently_sent(Database& db, Timestamp now) {
  // A missing, unreadable or unparsable stamp means "not recent", so the heartbeat is sent.
  // Example: a stamp 59 minutes old gives 3540 < 3600 and skips, and a future stamp gives a
  // negative value and also skips.
  auto stored = db.get_last_heartbeat_at();
  if (!stored.ok() || !stored->has_value()) return false;
  auto at = parse_rfc3339(**stored);
  if (!at.ok()) return false;
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *at).count();
  return elapsed < kMinSecondsBetween;
}

}  // namespace

HeartbeatOptions default_heartbeat_options() {
  HeartbeatOptions o;
  o.service_url = service_settings().product_service_url;
  o.app_version = app_version().empty() ? "0.0.0" : std::string(app_version());
  o.locale = heartbeat_locale();
  return o;
}

// Trace: "de_AT.UTF-8@euro" is cut at '.', giving "de_AT", language "de", territory "AT" and the
// result "de-AT"; "es_419" gives "es-419". Letters keep their case, so "EN_us" gives "EN-us". Any
// part that fails its check, such as the empty territory of "en_", gives "en-US".
std::string locale_tag(std::string_view value) {
  const std::string fallback = "en-US";
  // language[_TERRITORY][.codeset][@modifier]
  const auto cut = value.find_first_of(".@");
  const std::string_view name = value.substr(0, cut);
  const auto sep = name.find('_');
  const std::string_view language = name.substr(0, sep);
  auto letters = [](std::string_view s, std::size_t min, std::size_t max) {
    if (s.size() < min || s.size() > max) return false;
    for (char c : s) {
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return true;
  };
  if (!letters(language, 2, 3)) return fallback;  // also "C" and "POSIX"
  std::string tag(language);
  if (sep != std::string_view::npos) {
    const std::string_view territory = name.substr(sep + 1);
    const bool region = letters(territory, 2, 2) ||
                        (territory.size() == 3 &&
                         territory.find_first_not_of("0123456789") == std::string_view::npos);
    if (!region) return fallback;
    tag += "-";
    tag += territory;
  }
  return tag;
}

std::string heartbeat_locale() {
  // Only the first non-empty variable counts: LC_ALL=C yields "en-US" even when LANG names another
  // locale.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return locale_tag(v);
  }
  return "en-US";
}

std::string heartbeat_body(const std::string& anonymous_id, const std::string& app_version,
                           const std::string& locale) {
  Json body = Json::object();
  body["anonymous_id"] = anonymous_id;
  body["app_version"] = app_version;
  body["locale"] = locale;
  body["platform"] = kPlatform;
  // Compact output. Invalid UTF-8 in a value is replaced, not thrown on, so odd bytes in a field
  // cannot stop the send.
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string http_status_text(long code) {
  static const std::map<long, const char*> kPhrases = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  auto it = kPhrases.find(code);
  // Example: 404 gives "404 Not Found".
  return std::to_string(code) + " " + (it == kPhrases.end() ? "<unknown status code>" : it->second);
}

void send_telemetry_heartbeat(Database& db, const HeartbeatOptions& options) {
  if (options.service_url.empty()) return;
  // An unreadable switch counts as on.
  if (auto enabled = db.get_telemetry_enabled(); enabled.ok() && !*enabled) return;
  if (recently_sent(db, options.now())) return;
  auto id = db.get_or_create_anonymous_id();
  if (!id.ok()) {
    log_errf("[telemetry] failed to get anonymous_id: {}", id.error());
    return;
  }

  std::string url = options.service_url;
  while (url.ends_with('/')) url.pop_back();
  url += "/api/telemetry";
  const Outcome out =
      post_json(url, heartbeat_body(*id, options.app_version, options.locale), options.timeout);
  // Transport failures and non-2xx replies return before the stamp is written, so the next start
  // tries again.
  if (!out.error.empty()) {
    log_errf("[telemetry] request failed: {}", out.error);
    return;
  }
  if (out.status < 200 || out.status > 299) {
    log_errf("[telemetry] unexpected status: {}", http_status_text(out.status));
    return;
  }
  (void)db.set_last_heartbeat_at(format_rfc3339_db(options.now()));
}

void startup_heartbeat_task(std::shared_ptr<AppState> state, HeartbeatOptions options) {
  // The thread holds its own copy of the state pointer, so the database outlives the detached send
  // even when every other owner lets go. Nothing joins the thread, and any exception is logged
  // instead of ending the process.
  if (!state || !state->db) return;
  std::thread([state = std::move(state), options = std::move(options)]() {
    try {
      send_telemetry_heartbeat(*state->db, options);
    } catch (const std::exception& e) {
      log_errf("[telemetry] request failed: {}", e.what());
    } catch (...) {
      log_err("[telemetry] request failed");
    }
  }).detach();
}

}  // namespace tandrell::shell
