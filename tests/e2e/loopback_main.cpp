// The program as the end-to-end tests run it against loopback fakes of the
// outside services: the same program, with its service settings read from
// the environment instead of the build. Never installed. Built a second time
// with TANDRELL_TEST_APP_VERSION as the "newer build" the update test offers.
#include <cstdlib>
#include <string>

#include "main/program.h"
#include "shell/app_config.h"

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
  tandrell::shell::ServiceSettings s;
  s.product_service_url = env("TANDRELL_TEST_PRODUCT_SERVICE_URL");
  s.update_server_url = env("TANDRELL_TEST_UPDATE_SERVER_URL");
  s.update_pubkey = env("TANDRELL_TEST_UPDATE_PUBKEY");
  s.sync_api_url = env("TANDRELL_TEST_SYNC_API_URL");
  s.auth_service_url = env("TANDRELL_TEST_AUTH_SERVICE_URL");
  s.auth_anon_key = env("TANDRELL_TEST_AUTH_ANON_KEY");
  s.oauth_redirect_url = env("TANDRELL_TEST_OAUTH_REDIRECT_URL");
  s.allow_loopback_http = true;
  tandrell::shell::override_service_settings(std::move(s));
#ifdef TANDRELL_TEST_APP_VERSION
  tandrell::shell::override_app_version(TANDRELL_TEST_APP_VERSION);
#endif
  tandrell::program_main(argc, argv);
}
