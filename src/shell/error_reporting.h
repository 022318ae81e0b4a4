// Error reporting: started before the database opens with a destination
// (a DSN build setting; empty turns reporting off), the release text, a
// sample rate of 1.0 and at most 100 breadcrumbs.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "database/json_forms.h"

namespace tandrell::shell {

// "{scheme}://{public key}@{host}/{project}": 32 hexadecimal digits of
// public key, an ingest host (with an optional port) and a project number.
struct Dsn {
  std::string scheme;
  std::string public_key;
  std::string host;
  std::string project_id;

  bool operator==(const Dsn&) const = default;
};
std::optional<Dsn> parse_dsn(std::string_view text);

struct ErrorReportingOptions {
  std::optional<Dsn> dsn;  // nothing: events are dropped
  std::string release;     // "tandrell@0.3.1"
  double sample_rate = 1.0;
  std::size_t max_breadcrumbs = 100;
};

// "tandrell@0.3.1", built once and held for the life of the process.
const std::string& release_text();

// Delivers one event (a JSON object) to the service.
class ErrorTransport {
 public:
  virtual ~ErrorTransport() = default;
  virtual void send(const Dsn& dsn, const Json& event) = 0;
};

class ErrorReporter {
 public:
  ErrorReporter(ErrorReportingOptions options, std::shared_ptr<ErrorTransport> transport);

  const ErrorReportingOptions& options() const { return options_; }
  bool enabled() const { return options_.dsn.has_value() && transport_ != nullptr; }

  // Keeps the newest `max_breadcrumbs` lines for the next event.
  void add_breadcrumb(std::string_view message);
  // Sends an event with the message, the release and the breadcrumbs; does
  // nothing when disabled.
  void capture_message(std::string_view level, std::string_view message);

 private:
  ErrorReportingOptions options_;
  std::shared_ptr<ErrorTransport> transport_;
  std::mutex mutex_;
  std::deque<std::string> breadcrumbs_;
};

// The start-up step: parses the DSN build setting (an unparsable or empty
// one leaves the client without destination), builds the options and keeps
// the reporter for the life of the process. It reports std::terminate.
std::shared_ptr<ErrorReporter> start_error_reporting(
    std::shared_ptr<ErrorTransport> transport = nullptr);

}  // namespace tandrell::shell
