// Sends error reports to the service named by the DSN over HTTP(S).
#pragma once

#include <chrono>
#include <memory>

#include "shell/error_reporting.h"

namespace tandrell::shell {

// POSTs each event to "{scheme}://{host}/api/{project}/store/" with the
// public key in the auth header. Blocking with `timeout`, so a report made
// while the process is ending cannot hold it for long; failures are dropped.
std::shared_ptr<ErrorTransport> make_http_error_transport(
    std::chrono::milliseconds timeout = std::chrono::seconds(3));

}  // namespace tandrell::shell
