// A thin RAII layer over the SQLite C API: connection, prepared statement and
// typed column reads by name with the row errors the row readers report.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tandrell::sql {

class Statement;

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  Connection(Connection&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Read-write, created when missing, URI names allowed, no per-connection
  // mutex; extended result codes, a 5 s busy timeout and foreign keys on.
  static Result<Connection> open(const std::filesystem::path& path);

  // Runs one statement without parameters (the last one when several).
  Status exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  std::int64_t changes() const;
  bool in_transaction() const;
  std::string errmsg() const;
  sqlite3* raw() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Statement(Statement&& o) noexcept : db_(o.db_), stmt_(o.stmt_) { o.stmt_ = nullptr; }
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Positional parameters, 1-based (?1, ?2, ...).
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::optional<std::string>& text);
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, std::optional<std::int64_t> value);
  Statement& bind_null(int index);

  // true when a row is ready, false when done; the library's text on failure.
  Result<bool> step();
  // Steps to the end; returns the number of rows changed.
  Result<std::int64_t> execute();
  void reset();

  int column_count() const;
  // -1 when the query has no such column.
  int column_index(std::string_view name) const;
  sqlite3_stmt* raw() const { return stmt_; }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// Typed reads of the current row, by column name. Strict reads fail with the
// row error ("Invalid column type Text at index: 1, name: content_type");
// the caller decides where a lenient default applies.
class Row {
 public:
  explicit Row(const Statement& stmt) : stmt_(stmt) {}

  Result<std::string> text(std::string_view name) const;
  Result<std::optional<std::string>> opt_text(std::string_view name) const;
  Result<std::int64_t> int64(std::string_view name) const;
  Result<std::int32_t> int32(std::string_view name) const;
  Result<std::optional<std::int64_t>> opt_int64(std::string_view name) const;

  // Reports a value of a column as the wrong type (used for words outside a list).
  Error invalid_type(std::string_view name) const;

 private:
  Result<int> index_of(std::string_view name) const;
  const Statement& stmt_;
};

}  // namespace tandrell::sql
