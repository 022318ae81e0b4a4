// The history store at scale: bulk capture, the strip's listing and the
// search over 10,000 and 100,000 rows of a real database file.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <functional>
#include <map>
#include <memory>
#include <random>

#include "database/database.h"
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

std::vector<ClipboardItem> run_items(Database& db, const std::string& sql,
                                     const std::function<void(sql::Statement&)>& bind) {
  return db
      .with_lock([&](sql::Connection& c) -> Result<std::vector<ClipboardItem>> {
        auto s = c.prepare(sql);
        bind(*s);
        return collect_items(*s, "Failed to collect items: ");
      })
      .value();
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
  const std::string sql = fmt::format(
      "SELECT {} FROM clipboard_items WHERE pinboard_id IS NULL ORDER BY created_at DESC LIMIT "
      "?1 OFFSET ?2",
      kItemColumns);
  for (auto _ : state) {
    auto items = run_items(db, sql, [](sql::Statement& s) { s.bind(1, 100).bind(2, 0); });
    benchmark::DoNotOptimize(items);
  }
}
BENCHMARK(BM_HistoryPage)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_Search(benchmark::State& state, const char* query) {
  Database& db = filled(static_cast<int>(state.range(0)));
  const std::string sql = fmt::format(
      "SELECT {} FROM clipboard_items WHERE content_text LIKE ?1 OR title LIKE ?1 ORDER BY "
      "created_at DESC LIMIT ?2",
      kItemColumns);
  std::string pattern = std::string("%") + query + "%";
  for (auto _ : state) {
    auto items = run_items(db, sql, [&](sql::Statement& s) { s.bind(1, pattern).bind(2, 50); });
    benchmark::DoNotOptimize(items);
  }
}
// A common word fills the page at once; a rare one scans the whole table.
BENCHMARK_CAPTURE(BM_Search, common_word, "merge")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, no_match, "zebra crossing")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tandrell

BENCHMARK_MAIN();
