#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "database/database.h"
#include "support/test_env.h"

namespace tandrell::testing {

// A real database file in a folder of its own.
class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = init_database();
    ASSERT_TRUE(r.ok()) << r.error();
    db = *r;
  }

  // Runs raw SQL for set-up and checks.
  void exec(const std::string& sql) {
    Status st = db->with_lock([&](sql::Connection& c) { return c.exec(sql); });
    ASSERT_TRUE(st.ok()) << sql << ": " << st.error();
  }
  std::string text(const std::string& sql) {
    return db->with_lock([&](sql::Connection& c) -> Result<std::string> {
              auto s = c.prepare(sql);
              if (!s) return s.take_error();
              auto row = s->step();
              if (!row || !*row) return make_error("no row");
              auto p = sqlite3_column_text(s->raw(), 0);
              return std::string(p ? reinterpret_cast<const char*>(p) : "<null>");
            })
        .value_or("<none>");
  }
  std::int64_t number(const std::string& sql) {
    return db->with_lock([&](sql::Connection& c) -> Result<std::int64_t> {
              auto s = c.prepare(sql);
              if (!s) return s.take_error();
              auto row = s->step();
              if (!row || !*row) return make_error("no row");
              return static_cast<std::int64_t>(sqlite3_column_int64(s->raw(), 0));
            })
        .value_or(-999);
  }

  ClipboardItem text_item(const std::string& text, Timestamp at = now_utc()) {
    ClipboardItem item = new_text_item(text, std::nullopt, std::nullopt);
    item.created_at = at;
    return item;
  }
  void add_pinboard(const std::string& id, int position = 0) {
    exec("INSERT INTO pinboards (id, name, icon, position, created_at) VALUES ('" + id + "', 'Board " +
         id + "', NULL, " + std::to_string(position) + ", '2024-01-01T00:00:00+00:00')");
  }

  ScopedKnownFolders folders;
  std::shared_ptr<Database> db;
};

inline Timestamp ts(const char* text) { return parse_rfc3339(text).value(); }

}  // namespace tandrell::testing
