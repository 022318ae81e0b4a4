/*
 * Builds the settings object the page reads before its scripts run. It also derives the news
 * list's address and a matching cross-origin pattern from the product service's base address.
 * news_cors_pattern works on news_url's result, so both agree on how trailing slashes are dropped.
 */
#include "main/page_config.h"

namespace tandrell::app {

nlohmann::ordered_json page_config(const shell::ServiceSettings& services,
                                   const std::string& tutorial_page_url) {
  // ordered_json keeps the keys in the order they are written here, and every value is copied as
  // it stands, empty ones included.
  nlohmann::ordered_json c = nlohmann::ordered_json::object();
  c["productServiceUrl"] = services.product_service_url;
  c["tutorialPageUrl"] = tutorial_page_url;
  c["contactEmail"] = services.contact_email;
  c["bugReportEmail"] = services.bug_report_email;
  c["syncApiUrl"] = services.sync_api_url;
  c["authServiceUrl"] = services.auth_service_url;
  c["authAnonKey"] = services.auth_anon_key;
  c["oauthRedirectUrl"] = services.oauth_redirect_url;
  return c;
}

std::string news_url(std::string_view service_url) {
  std::string base(service_url);
  while (base.ends_with('/')) base.pop_back();
  return base + "/api/messages";
}

std::optional<std::string> news_cors_pattern(std::string_view service_url) {
  const std::string url = news_url(service_url);
  std::string_view rest = url;
  std::string scheme;
  for (std::string_view s : {"http", "https"}) {
    if (rest.starts_with(std::string(s) + "://")) scheme = s;
  }
  if (scheme.empty()) return std::nullopt;
  rest.remove_prefix(scheme.size() + 3);
  // A slash is always found, since news_url ends every address with "/api/messages", so path
  // always starts with "/".
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = rest.substr(slash);
  // A user part, a wildcard or a query would make the pattern mean other
  // addresses.
  if (authority.find_first_of("@*") != std::string_view::npos ||
      path.find_first_of("?#*") != std::string_view::npos) {
    return std::nullopt;
  }
  // The web view compares host and path; a port in the pattern never matches.
  std::string_view host = authority;
  if (host.starts_with('[')) {
    // Keeps a bracketed IPv6 literal whole, e.g. "[::1]:8080" gives "[::1]". With no closing
    // bracket, npos + 1 wraps to 0, the host comes out empty and is refused below.
    host = host.substr(0, host.find(']') + 1);
  } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
    // e.g. "news.test:8443" gives "news.test".
    host = host.substr(0, colon);
  }
  if (host.empty() || host == "[]") return std::nullopt;
  return scheme + "://" + std::string(host) + std::string(path);
}

}  // namespace tandrell::app
