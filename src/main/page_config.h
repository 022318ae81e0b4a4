// What the page learns of the build before its scripts run: the product
// service's address (the News tab's list), the tutorial page and the mail
// addresses of the News tab. An empty text turns its feature off.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/app_config.h"

namespace tandrell::app {

// {"productServiceUrl", "tutorialPageUrl", "contactEmail", "bugReportEmail"}.
nlohmann::ordered_json page_config(const shell::ServiceSettings& services,
                                   const std::string& tutorial_page_url);

// The address of the news list below the product service's base address.
std::string news_url(std::string_view service_url);

// The web view's cross-origin pattern for exactly that address: the news
// list is read from our own page, whose origin no service names. Nothing
// for an address that is not http or https.
std::optional<std::string> news_cors_pattern(std::string_view service_url);

}  // namespace tandrell::app
