// The anonymous usage heartbeat: at most one accepted POST an hour to
// "/api/telemetry" of the product service, never when telemetry is off.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/time.h"
#include "database/database.h"
#include "ipc/app_state.h"

namespace tandrell::shell {

struct HeartbeatOptions {
  // Base address of the product service; empty sends nothing.
  std::string service_url;
  std::string app_version;
  std::string locale;
  std::function<Timestamp()> now = now_utc;
  // The whole request. Without a limit a stalled server would hold the task,
  // and the IPC reply that waits for it, for ever.
  std::chrono::milliseconds timeout{30'000};
};

// The service address of the build, the program's version and the locale of
// the environment.
HeartbeatOptions default_heartbeat_options();

// "en-US" from LC_ALL, LC_MESSAGES or LANG (the first one set), as
// "language-TERRITORY"; "en-US" for the C locale or a value that names none.
std::string heartbeat_locale();
std::string locale_tag(std::string_view posix_locale);

// The compact JSON body, members in name order.
std::string heartbeat_body(const std::string& anonymous_id, const std::string& app_version,
                           const std::string& locale);

// "500 Internal Server Error"; "599 <unknown status code>" for a code
// without a standard phrase.
std::string http_status_text(long code);

// One heartbeat when the switch and the hour allow; writes its failures to
// standard error and never fails.
void send_telemetry_heartbeat(Database& db, const HeartbeatOptions& options);

// Runs one heartbeat on a detached thread and forgets it.
void startup_heartbeat_task(std::shared_ptr<AppState> state, HeartbeatOptions options);

}  // namespace tandrell::shell
