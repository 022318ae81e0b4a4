/*
 * Implements the error transport as one blocking libcurl POST per event. Each send builds the
 * store URL and auth header from the parsed DSN and posts the event's compact JSON. It drops the
 * response and any error, so the reporter never learns whether delivery worked.
 */
#include "shell/error_transport_http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <mutex>

namespace tandrell::shell {
namespace {

// Accepts every byte of the response and drops it, so libcurl does not print the body to standard
// output.
size_t discard(char*, size_t size, size_t n, void*) {
  return size * n;
}

class HttpErrorTransport final : public ErrorTransport {
 public:
  explicit HttpErrorTransport(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  void send(const Dsn& dsn, const Json& event) override {
    if (dsn.scheme != "https" && dsn.scheme != "http") return;
    // At the first report, not at start: the HTTP library loads with it.
    static std::once_flag once;
    // call_once runs the global set-up a single time, even when reports race on several threads.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::string url = fmt::format("{}://{}/api/{}/store/", dsn.scheme, dsn.host, dsn.project_id);
    std::string body = event.dump();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/json");
    std::string auth = fmt::format(
        "X-Sentry-Auth: Sentry sentry_version=7, sentry_client=tandrell/0.3.1, sentry_key={}",
        dsn.public_key);
    headers = curl_slist_append(headers, auth.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // POSTFIELDS only points at body, which lives until after curl_easy_perform returns.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
    // Keeps libcurl from using signals for its timeout, as a threaded process needs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
  }

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::shared_ptr<ErrorTransport> make_http_error_transport(std::chrono::milliseconds timeout) {
  return std::make_shared<HttpErrorTransport>(timeout);
}

}  // namespace tandrell::shell
