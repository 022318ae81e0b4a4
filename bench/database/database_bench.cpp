// The history store at scale: bulk capture, the strip's listing and the
// search over 10,000 and 100,000 rows of a real database file.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <functional>
#include <map>
#include <memory>
#include <random>

#include "commands/clipboard_commands.h"
#include "database/database.h"
#include "ipc/command_table.h"
#include "support/test_env.h"

namespace tandrell {
namespace {

std::string sample_text(std::mt19937& rng, int i) {
  static const char* words[] = {"alpha", "build", "cargo", "delta", "error", "fetch", "graph",
                                "hotel", "index", "json",  "kilo",  "lemon", "merge", "node"};
  std::string s = fmt::format("item {} ", i);
  for (int w = 0; w < 12; ++w) s += std::string(words[rng() % 14]) + " ";
  return s;
}

// One database per size, filled once and kept for every benchmark.
struct Filled {
  std::unique_ptr<testing::ScopedKnownFolders> folders;
  std::shared_ptr<Database> db;
};

Database& filled(int rows) {
  static std::map<int, Filled> cache;
  auto& f = cache[rows];
  if (!f.db) {
    f.folders = std::make_unique<testing::ScopedKnownFolders>();
    f.db = *init_database();
    std::mt19937 rng(rows);
    f.db->with_lock([&](sql::Connection& c) -> Status {
      (void)c.exec("BEGIN");
      return {};
    }).ok();
    for (int i = 0; i < rows; ++i) {
      ClipboardItem item = new_text_item(sample_text(rng, i), "Editor", std::nullopt);
      item.created_at = now_utc() + std::chrono::microseconds(i);
      (void)f.db->insert_item(item);
    }
    f.db->with_lock([&](sql::Connection& c) { return c.exec("COMMIT"); }).ok();
  }
  return *f.db;
}

void BM_InsertItems(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    testing::ScopedKnownFolders folders;
    auto db = *init_database();
    std::mt19937 rng(1);
    std::vector<ClipboardItem> items;
    for (int i = 0; i < state.range(0); ++i) {
      items.push_back(new_text_item(sample_text(rng, i), "Editor", std::nullopt));
    }
    state.ResumeTiming();
    // As the capture path stores them: one insert (and one lock hold) per item,
    // inside one transaction so the figure is not the disk's fsync rate.
    db->with_lock([](sql::Connection& c) { return c.exec("BEGIN"); }).ok();
    for (const auto& item : items) benchmark::DoNotOptimize(db->insert_item(item).ok());
    db->with_lock([](sql::Connection& c) { return c.exec("COMMIT"); }).ok();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InsertItems)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_InsertOneItemDurably(benchmark::State& state) {
  testing::ScopedKnownFolders folders;
  auto db = *init_database();
  std::mt19937 rng(2);
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(db->insert_item(new_text_item(sample_text(rng, i++), "Editor", std::nullopt)).ok());
  }
}
BENCHMARK(BM_InsertOneItemDurably)->Unit(benchmark::kMicrosecond);

void BM_HistoryPage(benchmark::State& state) {
  Database& db = filled(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto items = commands::get_clipboard_history(db, 100, 0);
    benchmark::DoNotOptimize(items);
  }
}
BENCHMARK(BM_HistoryPage)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_Search(benchmark::State& state, const char* query) {
  Database& db = filled(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto items = commands::search_clipboard(db, query, 50);
    benchmark::DoNotOptimize(items);
  }
}
// A common word fills the page at once; a rare one scans the whole table.
BENCHMARK_CAPTURE(BM_Search, common_word, "merge")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, no_match, "zebra crossing")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The whole road of a call from the page: argument text parsed, adapter,
// body, reply encoded as JSON.
void BM_Dispatcher(benchmark::State& state, const char* command, const char* args) {
  static std::unique_ptr<ipc::Dispatcher> dispatcher;
  if (!dispatcher) {
    auto app = std::make_shared<AppState>();
    // Shares the 100,000-row database with the benchmarks above.
    Database& db = filled(100000);
    app->db = std::shared_ptr<Database>(&db, [](Database*) {});
    auto table = std::make_shared<ipc::CommandTable>();
    commands::register_clipboard_commands(*table);
    dispatcher = std::make_unique<ipc::Dispatcher>(app, table);
  }
  size_t bytes = 0;
  for (auto _ : state) {
    dispatcher->handle_message(command, args, [&](Result<Json> r) {
      bytes += r.ok() ? r->dump().size() : 0;
    });
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes) / state.iterations();
}
BENCHMARK_CAPTURE(BM_Dispatcher, history_100, "get_clipboard_history", R"({"limit":100,"offset":0})")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Dispatcher, search_no_match, "search_clipboard", R"({"query":"zebra crossing","limit":50})")
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tandrell

BENCHMARK_MAIN();
