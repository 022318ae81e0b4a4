// The configuration data of config/, compiled in by the build.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tandrell::shell::config_data {

extern const std::string_view kAppJson;
extern const std::string_view kPermissionsJson;
// 32 x 32 pixels, 8-bit RGBA rows.
extern const std::array<std::uint8_t, 4096> kDefaultIconRgba;

extern const std::string_view kProductServiceUrl;
extern const std::string_view kUpdateServerUrl;
extern const std::string_view kUpdatePubkey;
extern const std::string_view kErrorReportingDsn;
extern const std::string_view kSyncApiUrl;
extern const std::string_view kAuthServiceUrl;
extern const std::string_view kAuthAnonKey;
extern const std::string_view kOauthRedirectUrl;
extern const std::string_view kContactEmail;
extern const std::string_view kBugReportEmail;

}  // namespace tandrell::shell::config_data
