// One call from the web UI: the command name, its JSON arguments (camelCase
// keys) and a one-shot reply that resolves with a JSON value or rejects with
// an error text (sent to the page as a plain JSON string).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "database/json_forms.h"

namespace tandrell::ipc {

struct IpcRequest {
  std::string command;
  Json args = Json::object();
  // Objects of `args` that held a key twice (the record readers report them).
  JsonKeyLog key_log;
  // Called exactly once, on any thread; ok: the value, error: the rejection text.
  std::function<void(Result<Json>)> reply;
  // Set when the page sent raw bytes instead of JSON; no command accepts
  // that form, so every argument of such a call is rejected.
  std::optional<std::vector<std::uint8_t>> bytes_payload;
};

}  // namespace tandrell::ipc
