// Reading one parameter of a command from the request: injected values, or a
// camelCase key of the argument object converted by its kind.
#include <fmt/format.h>

#include "ipc/command_table.h"

namespace tandrell::ipc::detail {
namespace {

Error invalid_type(const Json& found, std::string_view expected) {
  return make_error(
      fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected));
}

Error invalid_value(const Json& found, std::string_view expected) {
  return make_error(
      fmt::format("invalid value: {}, expected {}", describe_json_value(found), expected));
}

// The value under `key`, or null when the payload has none. A bytes payload
// fails every parameter, optional ones too.
Result<const Json*> lookup(const CallSite& site, const char* key) {
  const IpcRequest& req = site.request;
  // A bytes payload has no keys at all, so this fails even for optional kinds, unlike a missing
  // key.
  if (req.bytes_payload) {
    return make_error(
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    req.command, key));
  }
  // Arguments that are not an object (an array, a number, or null) count as having no keys:
  // optional kinds get their empty value and required kinds the missing-key error.
  if (!req.args.is_object()) return static_cast<const Json*>(nullptr);
  auto it = req.args.find(key);
  if (it == req.args.end()) return static_cast<const Json*>(nullptr);
  return &*it;
}

Error missing(const CallSite& site, const char* key) {
  return make_error(fmt::format("command {} missing required key {}", site.request.command, key));
}

// Looks the key up for a required kind: no value is the missing-key error.
Result<const Json*> required(const CallSite& site, const char* key) {
  auto v = lookup(site, key);
  if (!v.ok()) return v.take_error();
  // Only absence is turned away here; an explicit null is handed on, and the converters reject it
  // as a wrong type.
  if (*v == nullptr) return missing(site, key);
  return v;
}

Result<std::string> to_text(const Json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}

Result<std::vector<std::string>> to_text_list(const Json& j) {
  if (!j.is_array()) return invalid_type(j, "a sequence");
  std::vector<std::string> out;
  out.reserve(j.size());
  // The first element that is not a string fails the whole list; no partial list is returned.
  for (const Json& e : j) {
    auto t = to_text(e);
    if (!t.ok()) return t.take_error();
    out.push_back(std::move(t).value());
  }
  return out;
}

// Builds a JSON Pointer to the parameter's value, so key "item" gives "/item" and a key "a/b"
// would give "/a~1b".
std::string pointer_of(const char* key) {
  // Keys are plain camelCase words; escape anyway so a pointer never lies.
  std::string out = "/";
  for (const char* c = key; *c != '\0'; ++c) {
    if (*c == '~') {
      // Each '~' is escaped before any '/' could produce one, so the two escapes never mix up.
      out += "~0";
    } else if (*c == '/') {
      out += "~1";
    } else {
      out += *c;
    }
  }
  return out;
}

}  // namespace

Result<AppState*> read_param(param::State, const CallSite& site) {
  return &site.state;
}

// A null handle (a headless run) is still a success; the body must check it.
Result<platform::AppHandle*> read_param(param::App, const CallSite& site) {
  return site.state.app.get();
}

Result<std::string> read_param(param::Text p, const CallSite& site) {
  auto v = required(site, p.key);
  if (!v.ok()) return v.take_error();
  return to_text(**v);
}

Result<std::optional<std::string>> read_param(param::OptText p, const CallSite& site) {
  auto v = lookup(site, p.key);
  if (!v.ok()) return v.take_error();
  // An explicit null reads the same as an absent key.
  if (*v == nullptr || (*v)->is_null()) return std::optional<std::string>{};
  auto t = to_text(**v);
  if (!t.ok()) return t.take_error();
  return std::optional<std::string>(std::move(t).value());
}

Result<std::optional<std::uint64_t>> read_param(param::OptSize p, const CallSite& site) {
  auto v = lookup(site, p.key);
  if (!v.ok()) return v.take_error();
  const Json* j = *v;
  if (j == nullptr || j->is_null()) return std::optional<std::uint64_t>{};
  // Non-negative whole numbers are tried as unsigned first, so values above the int64 range up to
  // 2^64-1 still pass.
  if (j->is_number_unsigned()) return std::optional<std::uint64_t>(j->get<std::uint64_t>());
  if (j->is_number_integer()) {
    auto n = j->get<std::int64_t>();
    // For example -3 gives "invalid value: ..., expected u64" rather than a type error.
    if (n < 0) return invalid_value(*j, "u64");
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(n));
  }
  // 2.5, 1e2 and numbers beyond 64 bits parse as floating point.
  return invalid_type(*j, "u64");
}

Result<bool> read_param(param::Flag p, const CallSite& site) {
  auto v = required(site, p.key);
  if (!v.ok()) return v.take_error();
  if (!(*v)->is_boolean()) return invalid_type(**v, "a boolean");
  return (*v)->get<bool>();
}

Result<bool> read_param(param::OptFlag p, const CallSite& site) {
  auto v = lookup(site, p.key);
  if (!v.ok()) return v.take_error();
  // Absent or null gives false, so the body cannot tell these apart from an explicit false.
  if (*v == nullptr || (*v)->is_null()) return false;
  if (!(*v)->is_boolean()) return invalid_type(**v, "a boolean");
  return (*v)->get<bool>();
}

Result<std::vector<std::string>> read_param(param::TextList p, const CallSite& site) {
  auto v = required(site, p.key);
  if (!v.ok()) return v.take_error();
  return to_text_list(**v);
}

Result<std::optional<std::vector<std::string>>> read_param(param::OptTextList p,
                                                           const CallSite& site) {
  auto v = lookup(site, p.key);
  if (!v.ok()) return v.take_error();
  if (*v == nullptr || (*v)->is_null()) return std::optional<std::vector<std::string>>{};
  auto list = to_text_list(**v);
  if (!list.ok()) return list.take_error();
  return std::optional<std::vector<std::string>>(std::move(list).value());
}

// Each element must be a whole number from 0 to 255: 255 is stored, while 256 or -1 fail the whole
// array with an invalid value and 1.5 with an invalid type.
Result<std::vector<std::uint8_t>> read_param(param::Bytes p, const CallSite& site) {
  auto v = required(site, p.key);
  if (!v.ok()) return v.take_error();
  const Json& j = **v;
  if (!j.is_array()) return invalid_type(j, "a sequence");
  std::vector<std::uint8_t> out;
  out.reserve(j.size());
  for (const Json& e : j) {
    if (e.is_number_integer()) {  // signed or unsigned whole numbers
      const bool in_range = e.is_number_unsigned()
                                ? e.get<std::uint64_t>() <= 255
                                : e.get<std::int64_t>() >= 0 && e.get<std::int64_t>() <= 255;
      if (!in_range) return invalid_value(e, "u8");
      // Reading as uint64 is safe here because the range check above has already excluded negative
      // values.
      out.push_back(static_cast<std::uint8_t>(e.get<std::uint64_t>()));
    } else {
      return invalid_type(e, "u8");
    }
  }
  return out;
}

Result<ClipboardItem> read_param(param::Item p, const CallSite& site) {
  auto v = required(site, p.key);
  if (!v.ok()) return v.take_error();
  // The converter gets the request's key log, which handle_message fills while parsing, and the
  // pointer to this parameter's value.
  return clipboard_item_from_json(**v, &site.request.key_log, pointer_of(p.key));
}

Result<Pinboard> read_param(param::Board p, const CallSite& site) {
  auto v = required(site, p.key);
  if (!v.ok()) return v.take_error();
  return pinboard_from_json(**v, &site.request.key_log, pointer_of(p.key));
}

}  // namespace tandrell::ipc::detail
