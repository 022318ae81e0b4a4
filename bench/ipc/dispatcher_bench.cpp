// In-process dispatcher throughput: one request from its name and argument
// object to the reply, for small commands with and without the database.
#include <benchmark/benchmark.h>

#include "database/database.h"
#include "ipc/command_table.h"
#include "ipc/store_commands.h"
#include "support/test_env.h"

namespace {

using namespace tandrell;
using namespace tandrell::ipc;

struct Rig {
  // The constructor body runs after all members are built, so the database opens inside folders. A
  // failed database aborts the program.
  Rig() {
    auto db = init_database();
    if (!db.ok()) std::abort();
    state->db = *db;
    state->events = std::make_shared<platform::RecordingEventSink>();
    CommandTable t;
    register_core_commands(t);
    // The filled table is moved into a shared one that the dispatcher keeps.
    dispatcher = std::make_unique<Dispatcher>(state, std::make_shared<CommandTable>(std::move(t)));
  }
  tandrell::testing::ScopedKnownFolders folders;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::unique_ptr<Dispatcher> dispatcher;
};

void run(benchmark::State& bs, const std::string& name, const Json& args) {
  // One rig, built on the first call, serves every benchmark that goes through run.
  static Rig rig;
  std::size_t replies = 0;
  for (auto _ : bs) {
    IpcRequest req;
    req.command = name;
    req.args = args;
    // Each ok reply adds one, and the ok counter is their share of all iterations, for example 1.0
    // when every call succeeds.
    req.reply = [&](Result<Json> r) {
      replies += r.ok() ? 1 : 0;
      benchmark::DoNotOptimize(r);
    };
    rig.dispatcher->handle(std::move(req));
  }
  bs.SetItemsProcessed(static_cast<std::int64_t>(bs.iterations()));
  bs.counters["ok"] = static_cast<double>(replies) / static_cast<double>(bs.iterations());
}

void BM_is_screenshot_mode(benchmark::State& s) {
  run(s, "is_screenshot_mode", Json::object());
}
void BM_get_app_version(benchmark::State& s) {
  run(s, "get_app_version", Json::object());
}
void BM_unknown_name(benchmark::State& s) {
  // A misspelt command name, to time a lookup that finds nothing.
  run(s, "get_clipboard_historx", Json::object());
}
void BM_rejected_argument(benchmark::State& s) {
  // A number where the key's text is expected, to time the argument check.
  run(s, "get_setting", Json{{"key", 5}});
}
void BM_get_setting_sqlite(benchmark::State& s) {
  run(s, "get_setting", Json{{"key", "theme"}});
}

// The whole page path: argument text parsed, then dispatched.
void BM_handle_message_get_setting(benchmark::State& bs) {
  // This rig is its own static, separate from the one in run, with its own folders and database.
  static Rig rig;
  for (auto _ : bs) {
    rig.dispatcher->handle_message("get_setting", R"({"key":"theme"})",
                                   [](Result<Json> r) { benchmark::DoNotOptimize(r); });
  }
  bs.SetItemsProcessed(static_cast<std::int64_t>(bs.iterations()));
}

}  // namespace

BENCHMARK(BM_is_screenshot_mode);
BENCHMARK(BM_get_app_version);
BENCHMARK(BM_unknown_name);
BENCHMARK(BM_rejected_argument);
BENCHMARK(BM_get_setting_sqlite);
BENCHMARK(BM_handle_message_get_setting);
BENCHMARK_MAIN();
