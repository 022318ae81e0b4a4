// The command table: one declaration per IPC command (name, parameters with
// their camelCase keys and kinds, body) from which the adapter that reads the
// arguments, runs the body and encodes the reply is generated.
//
//   table.add("update_item_title", params(S, text("id"), text("title")),
//             [](AppState& s, std::string id, std::string title) -> Result<bool> { ... });
//
// Each subsystem registers its own commands (register_<topic>_commands).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/result.h"
#include "database/json_forms.h"
#include "database/records.h"
#include "ipc/app_state.h"
#include "ipc/ipc_request.h"

namespace tandrell::ipc {

// No command name is shorter than "js_log" or longer than
// "delete_encryption_key_from_keychain".
inline constexpr std::size_t kMinCommandNameLength = 6;
inline constexpr std::size_t kMaxCommandNameLength = 35;

// --- parameter kinds -------------------------------------------------------

namespace param {
struct State {};  // the AppState (injected; body gets AppState&)
struct App {};    // the running application (injected; body gets platform::AppHandle*, may be null)
struct Text {
  const char* key;
};  // std::string
struct OptText {
  const char* key;
};  // std::optional<std::string>
struct OptSize {
  const char* key;
};  // std::optional<std::uint64_t>
struct Flag {
  const char* key;
};  // bool
struct OptFlag {
  const char* key;
};  // bool, false when absent or null
struct TextList {
  const char* key;
};  // std::vector<std::string>
struct OptTextList {
  const char* key;
};  // std::optional<std::vector<std::string>>, nothing when absent or null
struct Bytes {
  const char* key;
};  // std::vector<std::uint8_t>
struct Item {
  const char* key;
};  // ClipboardItem
struct Board {
  const char* key;
};  // Pinboard
}  // namespace param

inline constexpr param::State S{};
inline constexpr param::App A{};
constexpr param::Text text(const char* key) {
  return {key};
}
constexpr param::OptText opt_text(const char* key) {
  return {key};
}
constexpr param::OptSize opt_size(const char* key) {
  return {key};
}
constexpr param::Flag flag(const char* key) {
  return {key};
}
constexpr param::OptFlag opt_flag(const char* key) {
  return {key};
}
constexpr param::TextList text_list(const char* key) {
  return {key};
}
constexpr param::OptTextList opt_text_list(const char* key) {
  return {key};
}
constexpr param::Bytes bytes(const char* key) {
  return {key};
}
constexpr param::Item item(const char* key) {
  return {key};
}
constexpr param::Board pinboard(const char* key) {
  return {key};
}

template <class... P>
constexpr std::tuple<P...> params(P... p) {
  return std::tuple<P...>(p...);
}

// --- reply encoding --------------------------------------------------------

// How a body's value becomes the JSON reply. Specialise for further record
// types next to them (for example ReplyJson<ClipboardStats>).
template <class T, class Enable = void>
struct ReplyJson;

template <>
struct ReplyJson<Json> {
  static Json encode(const Json& v) { return v; }
};
template <>
struct ReplyJson<bool> {
  static Json encode(bool v) { return v; }
};
template <>
struct ReplyJson<std::string> {
  static Json encode(const std::string& v) { return v; }
};
template <class T>
struct ReplyJson<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static Json encode(T v) { return v; }
};
template <class T>
struct ReplyJson<std::optional<T>> {
  static Json encode(const std::optional<T>& v) {
    return v ? ReplyJson<T>::encode(*v) : Json(nullptr);
  }
};
template <class T>
struct ReplyJson<std::vector<T>> {
  static Json encode(const std::vector<T>& v) {
    Json out = Json::array();
    for (const auto& e : v) out.push_back(ReplyJson<T>::encode(e));
    return out;
  }
};
template <class A, class B>
struct ReplyJson<std::pair<A, B>> {
  static Json encode(const std::pair<A, B>& v) {
    return Json::array({ReplyJson<A>::encode(v.first), ReplyJson<B>::encode(v.second)});
  }
};
template <>
struct ReplyJson<ClipboardItem> {
  static Json encode(const ClipboardItem& v) { return clipboard_item_to_json(v); }
};
template <>
struct ReplyJson<Pinboard> {
  static Json encode(const Pinboard& v) { return pinboard_to_json(v); }
};
template <>
struct ReplyJson<DirtyOp> {
  static Json encode(const DirtyOp& v) { return dirty_op_to_json(v); }
};
template <>
struct ReplyJson<AppSettings> {
  static Json encode(const AppSettings& v) { return settings_to_json(v); }
};

// --- the table -------------------------------------------------------------

// Runs a task on the asynchronous runtime (by default a detached thread).
using TaskSpawner = std::function<void(std::function<void()>)>;

struct CommandEntry {
  std::string name;
  // JSON keys in the order the adapter reads them (injected values omitted).
  std::vector<std::string> keys;
  // Runs as a task on the asynchronous runtime; the reply follows later.
  bool asynchronous = false;
  // When set, the task goes to this lane instead (see add_on_lane).
  TaskSpawner lane;
  // Reads the arguments, runs the body and replies exactly once.
  std::function<void(AppState&, IpcRequest&)> adapter;
};

class CommandTable {
 public:
  CommandTable();
  CommandTable(CommandTable&&) noexcept;
  CommandTable& operator=(CommandTable&&) noexcept;
  ~CommandTable();

  // Registers a command whose adapter runs inside the dispatcher's call.
  // A name registered twice is a programming error: the process aborts.
  template <class Body, class... P>
  void add(std::string_view name, std::tuple<P...> ps, Body body);
  // The same for a command that runs as a task and replies when it ends.
  template <class Body, class... P>
  void add_async(std::string_view name, std::tuple<P...> ps, Body body);
  // A command that runs as a task on `lane` (make_serial_lane): commands
  // sharing a lane run in the order they came, and none holds the caller.
  template <class Body, class... P>
  void add_on_lane(std::string_view name, TaskSpawner lane, std::tuple<P...> ps, Body body);

  // Matching by exact bytes; names outside 6..35 bytes are turned away
  // before any comparison. Null when no command has that name.
  const CommandEntry* find(std::string_view name) const noexcept;
  std::vector<std::string> names() const;
  std::size_t size() const;

 private:
  void insert(CommandEntry entry);
  template <class Body, class... P>
  static CommandEntry make_entry(std::string_view name, std::tuple<P...> ps, Body body);

  std::vector<std::unique_ptr<CommandEntry>> entries_;
  std::array<std::vector<const CommandEntry*>, kMaxCommandNameLength + 1> by_length_;
};

// --- the dispatcher --------------------------------------------------------

// "Command {name} not found": the rejection of a name no command has.
std::string command_not_found_text(std::string_view name);

// "invalid args `{key}` for command `{command}`: {detail}".
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view detail);

class Dispatcher {
 public:
  Dispatcher(std::shared_ptr<AppState> state, std::shared_ptr<const CommandTable> table,
             TaskSpawner spawn = {});

  // True: a command took the request and replies (or will). False: no
  // command has that name; nothing was replied.
  bool invoke_handler(IpcRequest request) const;
  // invoke_handler, and the "Command {name} not found" rejection on false:
  // what the web view bridge calls for every product command.
  void handle(IpcRequest request) const;
  // One message of the page: parses the argument text (an empty text is an
  // empty object) and handles it; a text that is no JSON rejects the call.
  void handle_message(std::string command, std::string_view args_json,
                      std::function<void(Result<Json>)> reply) const;

  const CommandTable& table() const { return *table_; }
  AppState& state() const { return *state_; }

 private:
  std::shared_ptr<AppState> state_;
  std::shared_ptr<const CommandTable> table_;
  TaskSpawner spawn_;
};

// --- adapter generation (details) -----------------------------------------

namespace detail {

struct CallSite {
  const IpcRequest& request;
  AppState& state;
};

Result<AppState*> read_param(param::State, const CallSite& site);
Result<platform::AppHandle*> read_param(param::App, const CallSite& site);
Result<std::string> read_param(param::Text p, const CallSite& site);
Result<std::optional<std::string>> read_param(param::OptText p, const CallSite& site);
Result<std::optional<std::uint64_t>> read_param(param::OptSize p, const CallSite& site);
Result<bool> read_param(param::OptFlag p, const CallSite& site);
Result<bool> read_param(param::Flag p, const CallSite& site);
Result<std::vector<std::string>> read_param(param::TextList p, const CallSite& site);
Result<std::optional<std::vector<std::string>>> read_param(param::OptTextList p,
                                                           const CallSite& site);
Result<std::vector<std::uint8_t>> read_param(param::Bytes p, const CallSite& site);
Result<ClipboardItem> read_param(param::Item p, const CallSite& site);
Result<Pinboard> read_param(param::Board p, const CallSite& site);

template <class P>
constexpr const char* key_of(const P& p) {
  if constexpr (std::is_same_v<P, param::State> || std::is_same_v<P, param::App>) {
    (void)p;
    return nullptr;
  } else {
    return p.key;
  }
}

template <class P>
using stored_t =
    typename decltype(read_param(std::declval<P>(), std::declval<const CallSite&>()))::value_type;

// What the body receives for a stored value: AppState& for the state, the
// value itself (as an rvalue) for everything else.
template <class T>
decltype(auto) hand_over(T& stored) {
  if constexpr (std::is_same_v<T, AppState*>) {
    return static_cast<AppState&>(*stored);
  } else {
    return std::move(stored);
  }
}

void send_reply(IpcRequest& req, Result<Json> outcome);

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};

template <class R>
Result<Json> encode_outcome(R&& r) {
  using T = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<T, Status>) {
    if (!r.ok()) return make_error(r.error());
    return Json(nullptr);
  } else if constexpr (is_result<T>::value) {
    if (!r.ok()) return make_error(r.error());
    return ReplyJson<typename T::value_type>::encode(r.value());
  } else {
    return ReplyJson<T>::encode(r);
  }
}

template <class P>
inline constexpr bool is_injected_v =
    std::is_same_v<P, param::State> || std::is_same_v<P, param::App>;

template <class Body, class Tuple, std::size_t... I>
Result<Json> run_body(IpcRequest& req, AppState& state, const Tuple& ps, Body& body,
                      std::index_sequence<I...>) {
  const CallSite site{req, state};
  std::tuple<std::optional<stored_t<std::tuple_element_t<I, Tuple>>>...> slots;
  std::string failure;
  [[maybe_unused]] auto read_one = [&](const auto& p, auto& slot) {
    auto r = read_param(p, site);
    if constexpr (!is_injected_v<std::remove_cvref_t<decltype(p)>>) {
      if (!r.ok()) {
        failure = invalid_args_text(p.key, req.command, r.error());
        return false;
      }
    }
    slot.emplace(std::move(r).value());
    return true;
  };
  // The && fold reads in declaration order and stops at the first failure.
  if (!(read_one(std::get<I>(ps), std::get<I>(slots)) && ...)) return make_error(failure);
  using R = decltype(body(hand_over(*std::get<I>(slots))...));
  if constexpr (std::is_void_v<R>) {
    body(hand_over(*std::get<I>(slots))...);
    return Json(nullptr);
  } else {
    return encode_outcome(body(hand_over(*std::get<I>(slots))...));
  }
}

template <class Body, class Tuple, std::size_t... I>
void run_adapter(IpcRequest& req, AppState& state, const Tuple& ps, Body& body,
                 std::index_sequence<I...> seq) {
  auto outcome = [&]() -> Result<Json> {
    try {
      return run_body(req, state, ps, body, seq);
    } catch (const std::exception& e) {
      return make_error(e.what());
    } catch (...) {
      return make_error("Command failed");
    }
  }();
  send_reply(req, std::move(outcome));
}

}  // namespace detail

template <class Body, class... P>
CommandEntry CommandTable::make_entry(std::string_view name, std::tuple<P...> ps, Body body) {
  CommandEntry e;
  e.name = std::string(name);
  std::apply(
      [&](const auto&... p) {
        (([&] {
           if (const char* k = detail::key_of(p)) e.keys.emplace_back(k);
         }()),
         ...);
      },
      ps);
  e.adapter = [ps, body = std::move(body)](AppState& state, IpcRequest& req) mutable {
    detail::run_adapter(req, state, ps, body, std::index_sequence_for<P...>{});
  };
  return e;
}

template <class Body, class... P>
void CommandTable::add(std::string_view name, std::tuple<P...> ps, Body body) {
  insert(make_entry(name, std::move(ps), std::move(body)));
}

template <class Body, class... P>
void CommandTable::add_async(std::string_view name, std::tuple<P...> ps, Body body) {
  CommandEntry e = make_entry(name, std::move(ps), std::move(body));
  e.asynchronous = true;
  insert(std::move(e));
}

template <class Body, class... P>
void CommandTable::add_on_lane(std::string_view name, TaskSpawner lane, std::tuple<P...> ps,
                               Body body) {
  CommandEntry e = make_entry(name, std::move(ps), std::move(body));
  e.asynchronous = true;
  e.lane = std::move(lane);
  insert(std::move(e));
}

}  // namespace tandrell::ipc
