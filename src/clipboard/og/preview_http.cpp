/*
 * Sends the HTTP requests of one link preview through a single libcurl easy handle, following
 * redirects itself one hop at a time so that each hop's URL, scheme and connection are checked.
 * PreviewHttpClient::create configures the handle with four callbacks that all receive the Impl.
 * on_header reads the status and Location of the final response, on_body keeps or discards the
 * body, on_open_socket refuses non-public addresses, and on_progress ends the transfer on
 * cancellation. send resets Impl's per-hop state before each curl_easy_perform and reads it
 * afterwards, so every hop of every request on a client shares that one state.
 */
#include "clipboard/og/preview_http.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <mutex>

#include "clipboard/og/url_resolve.h"
#include "common/log.h"
#include "common/text.h"

namespace tandrell::og {
namespace {

// A redirect's own body is never used; a larger one ends that hop early.
constexpr std::size_t kMaxRedirectBodyBytes = 64u << 10;

// Standard reason phrase of an HTTP status, or nullptr for any other code.
const char* reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return nullptr;
  }
}

// Only these statuses are followed. 300, 304 and 305 come back to the caller as final responses,
// and a followed status also needs a non-empty Location (see following()).
bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// libcurl's global setup runs once per process, before the first easy handle, even when several
// threads create clients at the same moment.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Strips leading blanks and tabs, and trailing blanks, tabs and line ends. libcurl passes header
// lines with their CRLF, so " /a\r\n" after "Location:" becomes "/a".
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

// 404 gives "404 Not Found"; 599 gives "599 <unknown status code>".
std::string status_text(long status) {
  const char* reason = reason_phrase(status);
  return std::to_string(status) + " " + (reason != nullptr ? reason : "<unknown status code>");
}

// State shared between send and the libcurl callbacks, which get this object as their user
// pointer. error_buffer is registered with libcurl, so the Impl stays at one address behind its
// unique_ptr for the handle's whole life.
struct PreviewHttpClient::Impl {
  CURL* easy = nullptr;
  // Host of the previewed link that may resolve to a local address; empty unless
  // link_host_may_be_local was set and the link parsed.
  std::string allowed_host;
  // Points at the owning client's options_; set in the client's constructor.
  const FetchOptions* options = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};

  // One hop's state.
  std::string hop_host;
  // Status of the latest response line on this hop; 0 until one is parsed.
  long status = 0;
  bool headers_done = false;
  std::string location;
  std::string body;
  // Cap on kept body bytes for this hop, taken from send's max_body.
  std::size_t max_body = 0;
  // Bytes of a redirect body thrown away so far; checked against kMaxRedirectBodyBytes.
  std::size_t discarded = 0;
  bool over_cap = false;
  std::string refused_address;

  ~Impl() {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }

  // Called before each perform, so nothing from an earlier hop (a Location, a body, a refused
  // address, an error message) leaks into the next hop's result.
  void reset_hop(std::string host, std::size_t cap) {
    hop_host = std::move(host);
    status = 0;
    headers_done = false;
    location.clear();
    body.clear();
    max_body = cap;
    discarded = 0;
    over_cap = false;
    refused_address.clear();
    error_buffer[0] = '\0';
  }

  // True when this hop ended in a redirect that send will follow; on_body uses it to drop that
  // hop's body.
  bool following() const { return is_followed_redirect(status) && !location.empty(); }

  // libcurl calls this once per header line of every response on the hop, interim 1xx responses
  // included. Returning anything other than size*count aborts the transfer.
  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
      // A new response (after an interim 1xx one).
      self->status = 0;
      self->headers_done = false;
      self->location.clear();
      // The digits after the first space form the status, so "HTTP/1.1 404 Not Found" gives 404.
      // The loop stops once the code passes 999, so a long digit run cannot overflow.
      size_t space = line.find(' ');
      if (space != std::string_view::npos) {
        long code = 0;
        for (size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
          code = code * 10 + (line[i] - '0');
          if (code > 999) break;
        }
        self->status = code;
      }
    } else if (trim_blanks(line).empty()) {
      // A blank line ends a header block. Only a final block (status 200 or more) marks the
      // headers done, and send requires that before it treats the hop as answered.
      if (self->status >= 200) self->headers_done = true;
    } else if (starts_with_ascii_ci(line, "location:")) {
      // No exception may cross libcurl's C frames: a failure ends the transfer.
      try {
        // 9 is the length of "location:", whose match ignores ASCII case.
        self->location = std::string(trim_blanks(line.substr(9)));
      } catch (...) {
        return 0;
      }
    }
    return size * count;
  }

  // Returning less than n makes libcurl end the transfer with a write error. send then reports
  // this through over_cap, or ignores it on a followed redirect.
  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    size_t n = size * count;
    if (self->following()) {
      self->discarded += n;
      // A redirect body over 64 KiB ends the hop early. The redirect is still followed, because
      // headers_done was already set.
      return self->discarded > kMaxRedirectBodyBytes ? 0 : n;
    }
    // At the cap, exactly the first max_body bytes are kept. With a cap of 100, 80 bytes kept and
    // a 50-byte chunk, 20 more are appended and the transfer stops.
    const bool over = self->body.size() + n > self->max_body;
    try {
      self->body.append(data, over ? self->max_body - self->body.size() : n);
    } catch (...) {
      // On allocation failure the partial body is dropped and the hop is marked as over the cap.
      self->body.clear();
      self->over_cap = true;
      return 0;
    }
    if (over) {
      self->over_cap = true;
      return 0;
    }
    return n;
  }

  // Every connection libcurl opens passes through here after name resolution, so the check sees
  // the real address of each hop.
  static curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    auto* self = static_cast<Impl*>(user);
    // The link's own host may reach local addresses only when create set allowed_host.
    bool own_host = !self->allowed_host.empty() && self->hop_host == self->allowed_host;
    if (purpose == CURLSOCKTYPE_IPCXN && !own_host && !self->is_public(&address->addr)) {
      self->refused_address = address_text(&address->addr);
      return CURL_SOCKET_BAD;
    }
    // SOCK_CLOEXEC keeps the socket from being inherited by child processes.
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }

  // Uses the options' classifier, or is_public_address when that is empty. A classifier that
  // throws counts as non-public, so the connection is refused.
  bool is_public(const sockaddr* address) const {
    const auto& classify = options->is_public;
    try {
      return classify ? classify(address) : is_public_address(address);
    } catch (...) {
      return false;
    }
  }

  // A nonzero return aborts the transfer; send then sees cancelled() and reports "cancelled".
  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* self = static_cast<Impl*>(user);
    const auto* cancel = self->options->cancel;
    return cancel != nullptr && cancel->load() ? 1 : 0;
  }

  // Picks the most specific explanation: a refusal by on_open_socket first, then libcurl's
  // detailed message, then the generic text of the code.
  std::string error_text(CURLcode rc) const {
    if (!refused_address.empty()) {
      return "refused to connect to the non-public address " + refused_address + " of " + hop_host;
    }
    if (error_buffer[0] != '\0') return error_buffer;
    return curl_easy_strerror(rc);
  }
};

// Impl reads the options through this pointer, which stays valid as long as the client lives,
// since the client cannot be copied.
PreviewHttpClient::PreviewHttpClient(std::unique_ptr<Impl> impl, FetchOptions options)
    : impl_(std::move(impl)), options_(std::move(options)) {
  impl_->options = &options_;
}

PreviewHttpClient::~PreviewHttpClient() = default;

// If any option cannot be set, creation yields nothing rather than a partly configured handle.
std::unique_ptr<PreviewHttpClient> PreviewHttpClient::create(const std::string& link,
                                                             const FetchOptions& options) {
  init_curl_once();
  auto impl = std::make_unique<Impl>();
  impl->easy = curl_easy_init();
  if (impl->easy == nullptr) return nullptr;
  // A link that does not parse leaves allowed_host empty, so every host is then held to the public
  // rule.
  if (options.link_host_may_be_local) {
    if (auto parsed = parse_url(link)) impl->allowed_host = parsed->host;
  }
  CURL* e = impl->easy;
  Impl* self = impl.get();
  // Automatic redirects are off so that send checks each hop itself. NOPROGRESS 0 is what makes
  // libcurl call on_progress. An empty ACCEPT_ENCODING accepts every encoding libcurl supports and
  // decodes it, so the body caps apply to decoded bytes.
  bool ok = curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_USERAGENT, kUserAgent) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            // An environment proxy would hide the real addresses from the guard.
            curl_easy_setopt(e, CURLOPT_PROXY, "") == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "") == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_ERRORBUFFER, self->error_buffer) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::on_header) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HEADERDATA, self) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::on_body) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_WRITEDATA, self) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Impl::on_open_socket) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, self) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Impl::on_progress) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_XFERINFODATA, self) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  if (!ok) return nullptr;
  return std::unique_ptr<PreviewHttpClient>(new PreviewHttpClient(std::move(impl), options));
}

// All hops share one deadline, and each perform gets only the time left. With a 5000 ms timeout
// and a first hop that took 3200 ms, the next hop gets 1800 ms.
Result<HttpResponse> PreviewHttpClient::send(Method method, const std::string& url,
                                             bool page_headers, std::size_t max_body) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + options_.request_timeout;
  CURL* e = impl_->easy;

  // The handle must not keep pointing at the list once it is freed.
  struct HeaderList {
    CURL* easy;
    curl_slist* list = nullptr;
    ~HeaderList() {
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
      curl_slist_free_all(list);
    }
  } headers{e};
  // Accept and Accept-Language are sent only with page requests; other requests carry neither
  // header.
  if (page_headers) {
    headers.list = curl_slist_append(
        headers.list, "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    headers.list = curl_slist_append(headers.list, "Accept-Language: en-US,en;q=0.9");
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.list);
  // NOBODY and HTTPGET are set on every call because the handle keeps them from the previous
  // request.
  if (method == Method::Head) {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }

  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    if (cancelled()) return make_error("cancelled");
    auto parsed = parse_url(current);
    // Each hop's URL is parsed again and its scheme checked, so a redirect to a scheme other than
    // http or https ends the request here.
    if (!parsed) return make_error("not a valid URL: " + url_for_log(current));
    if (parsed->scheme != "http" && parsed->scheme != "https") {
      return make_error("URL scheme is not allowed: " + parsed->scheme);
    }
    auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A deadline that has already passed ends the request with a message worded like libcurl's own
    // timeout error.
    if (remaining <= 0) {
      return make_error("Operation timed out after " +
                        std::to_string(options_.request_timeout.count()) + " milliseconds");
    }
    curl_easy_setopt(e, CURLOPT_URL, parsed->href.c_str());
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining));
    impl_->reset_hop(parsed->host, max_body);

    CURLcode rc = curl_easy_perform(e);
    if (cancelled()) return make_error("cancelled");
    // Without a complete final header block there is no response. The libcurl error, or the
    // refused address, becomes the request's error.
    if (!impl_->headers_done) return make_error(impl_->error_text(rc));
    if (impl_->following()) {
      // With max_redirects 5, five redirects are followed and the sixth is an error.
      if (redirects >= options_.max_redirects) {
        return make_error("too many redirects (more than " +
                          std::to_string(options_.max_redirects) + ")");
      }
      // The Location is resolved against the hop's own URL, so relative redirects work as in
      // browsers.
      auto next = resolve_reference(*parsed, impl_->location);
      if (!next) return make_error("invalid redirect location: " + url_for_log(impl_->location));
      current = next->href;
      continue;
    }
    HttpResponse response;
    response.status = impl_->status;
    // A truncated body still comes back with its first max_body bytes; each caller decides whether
    // that prefix is usable.
    if (impl_->over_cap) {
      response.body_error = "response body is larger than " + std::to_string(max_body) + " bytes";
      response.body = std::move(impl_->body);
      response.truncated = true;
    } else if (rc != CURLE_OK) {
      response.body_error = impl_->error_text(rc);
    } else {
      response.body = std::move(impl_->body);
    }
    return response;
  }
}

}  // namespace tandrell::og
