/*
 * Stores the registered commands and routes each IPC request to one. insert enforces the
 * name-length bounds and unique names by aborting, keeps each entry behind a unique_ptr so the
 * pointers in the per-length buckets stay valid as entries_ grows, and find compares only names of
 * the same length. The Dispatcher runs synchronous adapters on the caller's thread and wraps
 * asynchronous ones in a task for the entry's lane or its spawner. handle_message parses the
 * argument text first, and send_reply delivers an outcome at most once.
 */
#include "ipc/command_table.h"

#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/log.h"

namespace tandrell::ipc {

CommandTable::CommandTable() = default;
CommandTable::CommandTable(CommandTable&&) noexcept = default;
CommandTable& CommandTable::operator=(CommandTable&&) noexcept = default;
CommandTable::~CommandTable() = default;

void CommandTable::insert(CommandEntry entry) {
  const std::size_t n = entry.name.size();
  if (n < kMinCommandNameLength || n > kMaxCommandNameLength) {
    log_errf("Command name `{}` is outside the allowed length", entry.name);
    // Registration happens at start-up, so a bad name stops the process instead of leaving a
    // command that find could never reach.
    std::abort();
  }
  if (find(entry.name) != nullptr) {
    // Two subsystems claiming one name would make one of them unreachable.
    log_errf("Command `{}` registered twice", entry.name);
    std::abort();
  }
  entries_.push_back(std::make_unique<CommandEntry>(std::move(entry)));
  // n is at most kMaxCommandNameLength here, so it indexes one of the 36 buckets.
  by_length_[n].push_back(entries_.back().get());
}

const CommandEntry* CommandTable::find(std::string_view name) const noexcept {
  const std::size_t n = name.size();
  // This guard keeps n within by_length_; a 40-byte name would otherwise index past the array.
  if (n < kMinCommandNameLength || n > kMaxCommandNameLength) return nullptr;
  for (const CommandEntry* e : by_length_[n]) {
    // Both names have exactly n bytes, so one memcmp decides equality.
    if (std::memcmp(e->name.data(), name.data(), n) == 0) return e;
  }
  return nullptr;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e->name);
  return out;
}

std::size_t CommandTable::size() const {
  return entries_.size();
}

std::string command_not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

Dispatcher::Dispatcher(std::shared_ptr<AppState> state, std::shared_ptr<const CommandTable> table,
                       TaskSpawner spawn)
    : state_(std::move(state)), table_(std::move(table)), spawn_(std::move(spawn)) {
  if (!spawn_) {
    // Without a spawner, each asynchronous command gets its own detached thread.
    spawn_ = [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
  }
}

bool Dispatcher::invoke_handler(IpcRequest request) const {
  const CommandEntry* entry = table_->find(request.command);
  if (entry == nullptr) return false;
  if (!entry->asynchronous) {
    // The adapter replies before returning, so the reply arrives within this call.
    entry->adapter(*state_, request);
    return true;
  }
  // The task owns the request, the state and the table (so the entry) until
  // it has replied.
  auto task = [entry, table = table_, state = state_, req = std::move(request)]() mutable {
    entry->adapter(*state, req);
  };
  // A lane, when set, takes the task in place of the dispatcher's spawner.
  if (entry->lane) {
    entry->lane(std::move(task));
  } else {
    spawn_(std::move(task));
  }
  return true;
}

void Dispatcher::handle(IpcRequest request) const {
  if (table_->find(request.command) == nullptr) {
    // The framework's answer to a name that no command has.
    if (request.reply) request.reply(make_error(command_not_found_text(request.command)));
    return;
  }
  invoke_handler(std::move(request));
}

void Dispatcher::handle_message(std::string command, std::string_view args_json,
                                std::function<void(Result<Json>)> reply) const {
  IpcRequest request;
  request.command = std::move(command);
  request.reply = std::move(reply);
  // An empty text leaves args at its default, which lookup treats as having no keys, so only
  // optional and injected parameters succeed.
  if (!args_json.empty()) {
    auto parsed = parse_json_logging_duplicates(args_json, &request.key_log);
    if (!parsed.ok()) {
      // A text that fails to parse is rejected here and never reaches the table.
      if (request.reply) request.reply(make_error(parsed.error()));
      return;
    }
    request.args = std::move(parsed).value();
  }
  handle(std::move(request));
}

namespace detail {

void send_reply(IpcRequest& req, Result<Json> outcome) {
  if (!req.reply) return;
  // Exactly once: the handle is consumed by the reply.
  auto reply = std::move(req.reply);
  // A moved-from std::function is left in an unspecified state, so it is nulled explicitly; a
  // second call then returns at the check above.
  req.reply = nullptr;
  // A throwing reply callback is only logged, so it never reaches the adapter or the task thread.
  try {
    reply(std::move(outcome));
  } catch (const std::exception& e) {
    log_errf("Failed to reply to `{}`: {}", req.command, e.what());
  } catch (...) {
    log_errf("Failed to reply to `{}`", req.command);
  }
}

}  // namespace detail

}  // namespace tandrell::ipc
