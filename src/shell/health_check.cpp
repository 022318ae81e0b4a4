/*
 * Waits, reads the crash counter's file and logs one warning when the file still holds a count
 * above zero, meaning no ready signal has reset it. The sleep is a parameter. run_health_check
 * passes the real sleep and swallows every exception.
 */
#include "shell/health_check.h"

#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "common/text.h"
#include "shell/crash_counter.h"

namespace tandrell::shell {

std::optional<std::string> health_check_message(std::string_view record_text) {
  // Parsing with exceptions off turns bad JSON into a discarded value instead of a throw.
  const auto value = nlohmann::json::parse(record_text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  auto it = value.find("consecutive_crashes");
  // Only a whole number written without fraction or exponent parses as an
  // unsigned one; 2.0, -1 and "2" do not count.
  if (it == value.end() || !it->is_number_unsigned()) return std::nullopt;
  const auto count = it->get<std::uint64_t>();
  if (count == 0) return std::nullopt;
  return "[HealthCheck] Renderer has not signalled ready within 30s \u2014 crash counter is "
         "still " +
         std::to_string(count);
}

void run_health_check_with(const std::optional<std::filesystem::path>& record,
                           const std::function<void(std::chrono::seconds)>& sleep) {
  sleep(kHealthCheckDelay);
  std::string text;
  if (record) {
    std::ifstream in(*record, std::ios::binary);
    if (in) {
      std::ostringstream buf;
      buf << in.rdbuf();
      text = buf.str();
    }
  }
  // A missing or unreadable file leaves the text empty, which fails to parse and logs nothing;
  // invalid UTF-8 ends the same way.
  if (!is_valid_utf8(text)) text.clear();
  if (auto message = health_check_message(text)) log_err(*message);
}

void run_health_check(std::optional<std::filesystem::path> record) {
  try {
    run_health_check_with(record, [](std::chrono::seconds d) { std::this_thread::sleep_for(d); });
  } catch (...) {
    // A diagnostic must never take the program down.
  }
}

}  // namespace tandrell::shell
