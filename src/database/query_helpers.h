// Shared shapes of the single-statement queries: prepare, bind, run, and put
// the method's prefix before the library's text on any failure.
#pragma once

#include <string>
#include <string_view>

#include "database/sqlite.h"

namespace tandrell::detail {

// Runs one writing statement; returns the number of changed rows.
template <class Bind>
Result<std::int64_t> run_write(sql::Connection& c, std::string_view sql, std::string_view prefix,
                               Bind&& bind) {
  auto stmt = c.prepare(sql);
  if (!stmt) return make_error(std::string(prefix) + stmt.error());
  bind(*stmt);
  auto n = stmt->execute();
  if (!n) return make_error(std::string(prefix) + n.error());
  return *n;
}

inline Result<std::int64_t> run_write(sql::Connection& c, std::string_view sql,
                                      std::string_view prefix) {
  return run_write(c, sql, prefix, [](sql::Statement&) {});
}

inline Status as_status(Result<std::int64_t> r) {
  if (!r) return std::move(r).take_error();
  return {};
}

inline Result<bool> as_changed(Result<std::int64_t> r) {
  if (!r) return std::move(r).take_error();
  return *r > 0;
}

}  // namespace tandrell::detail
