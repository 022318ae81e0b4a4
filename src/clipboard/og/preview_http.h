// The HTTP client of one link preview: blocking libcurl on the calling thread,
// redirects followed here (so every hop is checked), bodies capped, and
// connections only to public addresses or, for a link the user copied here,
// to that link's own host.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "clipboard/og/address_guard.h"
#include "common/result.h"

namespace tandrell::og {

inline constexpr const char* kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36";

struct FetchOptions {
  // Whole request, redirects and body included.
  std::chrono::milliseconds request_timeout{5000};
  int max_redirects = 5;
  // Outside pages choose these sizes. A picture beyond its cap counts as
  // unreadable; of a longer page only its first part is read.
  std::size_t max_page_bytes = 2u << 20;
  std::size_t max_image_bytes = 10u << 20;
  AddressClassifier is_public = is_public_address;
  // A link the user copied on this device may name a host of this machine or
  // the local network (an intranet page). A link another device sent is held
  // to the public rule on every hop, its own host included: a peer's record
  // must not make this device reach its neighbours.
  bool link_host_may_be_local = true;
  // When set and true, requests end at once (the program is shutting down).
  const std::atomic<bool>* cancel = nullptr;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  // Set when the status line and headers arrived but the body did not.
  std::optional<std::string> body_error;
  // The body was longer than the cap of the request: `body` holds its first
  // part, up to the cap, and `body_error` says so.
  bool truncated = false;
};

// "404 Not Found"; "<unknown status code>" after the number when the status
// has no standard reason phrase.
std::string status_text(long status);

class PreviewHttpClient {
 public:
  // Nothing when libcurl cannot be set up. `link` is the previewed link; with
  // `link_host_may_be_local` its host is the only one allowed to resolve to a
  // non-public address.
  static std::unique_ptr<PreviewHttpClient> create(const std::string& link,
                                                   const FetchOptions& options);
  ~PreviewHttpClient();
  PreviewHttpClient(const PreviewHttpClient&) = delete;
  PreviewHttpClient& operator=(const PreviewHttpClient&) = delete;

  enum class Method { Get, Head };
  // A failed request (no connection, refused address, time limit, too many
  // redirects, a scheme other than http or https, no valid URL) is an error;
  // any final status is a response.
  Result<HttpResponse> send(Method method, const std::string& url, bool page_headers,
                            std::size_t max_body);

  const FetchOptions& options() const { return options_; }
  bool cancelled() const { return options_.cancel != nullptr && options_.cancel->load(); }

  struct Impl;

 private:
  PreviewHttpClient(std::unique_ptr<Impl> impl, FetchOptions options);
  std::unique_ptr<Impl> impl_;
  FetchOptions options_;
};

}  // namespace tandrell::og
