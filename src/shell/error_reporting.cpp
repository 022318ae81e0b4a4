/*
 * Builds and holds the process's error reporter. parse_dsn checks and splits the destination text.
 * start_error_reporting fills the options and keeps the reporter in a function-local slot, and on
 * its first call it installs a terminate handler that reads that slot. The reporter keeps a
 * bounded breadcrumb queue under its mutex, turns each sampled message into a JSON event and hands
 * it to the transport.
 */
#include "shell/error_reporting.h"

#include <cctype>
#include <exception>
#include <random>

#include <fmt/format.h>

#include "common/time.h"
#include "common/uuid.h"
#include "shell/app_config.h"

namespace tandrell::shell {
namespace {

bool all_of(std::string_view s, int (*pred)(int)) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

bool valid_host(std::string_view host) {
  if (host.empty()) return false;
  for (unsigned char c : host) {
    if (!std::isalnum(c) && c != '.' && c != '-' && c != ':' && c != '[' && c != ']') return false;
  }
  return true;
}

std::shared_ptr<ErrorReporter>& process_reporter() {
  static std::shared_ptr<ErrorReporter> reporter;
  return reporter;
}

}  // namespace

std::optional<Dsn> parse_dsn(std::string_view text) {
  Dsn dsn;
  auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  dsn.scheme = std::string(text.substr(0, scheme_end));
  if (dsn.scheme != "https" && dsn.scheme != "http") return std::nullopt;
  std::string_view rest = text.substr(scheme_end + 3);
  auto at = rest.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view key = rest.substr(0, at);
  if (key.size() != 32 || !all_of(key, [](int c) { return std::isxdigit(c); })) {
    return std::nullopt;
  }
  rest = rest.substr(at + 1);
  auto slash = rest.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view host = rest.substr(0, slash);
  std::string_view project = rest.substr(slash + 1);
  if (!valid_host(host) || !all_of(project, [](int c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  dsn.public_key = std::string(key);
  dsn.host = std::string(host);
  dsn.project_id = std::string(project);
  return dsn;
}

const std::string& release_text() {
  static const std::string release = fmt::format("{}@{}", kPackageName, app_version());
  return release;
}

ErrorReporter::ErrorReporter(ErrorReportingOptions options,
                             std::shared_ptr<ErrorTransport> transport)
    : options_(std::move(options)), transport_(std::move(transport)) {}

void ErrorReporter::add_breadcrumb(std::string_view message) {
  std::lock_guard lock(mutex_);
  // With a limit of 0 nothing is kept, so events carry an empty breadcrumb list.
  if (options_.max_breadcrumbs == 0) return;
  breadcrumbs_.emplace_back(message);
  while (breadcrumbs_.size() > options_.max_breadcrumbs) breadcrumbs_.pop_front();
}

void ErrorReporter::capture_message(std::string_view level, std::string_view message) {
  if (!enabled()) return;
  // A uniform draw in [0, 1) keeps the event only when it falls below the rate: 0.25 keeps about
  // one in four and 0.0 keeps none. Each thread has its own generator, so the draw needs no lock.
  if (options_.sample_rate < 1.0) {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    if (std::uniform_real_distribution<double>(0.0, 1.0)(rng) >= options_.sample_rate) return;
  }
  Json event = Json::object();
  // With its dashes removed, the UUID's hexadecimal digits become the event id.
  std::string id = new_uuid_v4();
  std::erase(id, '-');
  event["event_id"] = id;
  event["timestamp"] = format_rfc3339_json(now_utc());
  event["level"] = level;
  event["message"] = message;
  event["release"] = options_.release;
  Json crumbs = Json::array();
  {
    std::lock_guard lock(mutex_);
    for (const auto& b : breadcrumbs_) crumbs.push_back(b);
  }
  event["breadcrumbs"] = std::move(crumbs);
  transport_->send(*options_.dsn, event);
}

std::shared_ptr<ErrorReporter> start_error_reporting(std::shared_ptr<ErrorTransport> transport) {
  ErrorReportingOptions options;
  options.dsn = parse_dsn(service_settings().error_reporting_dsn);
  options.release = release_text();
  options.sample_rate = 1.0;
  options.max_breadcrumbs = 100;
  auto reporter = std::make_shared<ErrorReporter>(std::move(options), std::move(transport));
  process_reporter() = reporter;
  // The static is initialised once, so the handler is installed only on the first call; later
  // calls just replace the reporter it reads. It reports the pending exception's what() text, or
  // "terminate called", then runs the earlier handler and aborts.
  static const std::terminate_handler previous = std::set_terminate([] {
    if (auto r = process_reporter()) {
      std::string what = "terminate called";
      if (auto e = std::current_exception()) {
        try {
          std::rethrow_exception(e);
        } catch (const std::exception& ex) {
          what = ex.what();
        } catch (...) {
        }
      }
      r->capture_message("fatal", what);
    }
    if (previous) previous();
    std::abort();
  });
  return reporter;
}

}  // namespace tandrell::shell
