/*
 * Wraps the SQLite C API in move-only owners. Connection opens and closes a database handle, and
 * prepare hands out Statement objects that keep that handle for error text and change counts while
 * finalizing their own statement. Row reads typed columns of a statement's current row by name. A
 * caller prepares a statement and binds 1-based parameters, then either calls step until it
 * returns false, reading each row through a Row, or calls execute to run it to the end. Failures
 * come back as Result or Status carrying SQLite's message text.
 */
#include "database/sqlite.h"

#include <fmt/format.h>

#include <climits>

namespace tandrell::sql {
namespace {

// Names a storage class for the row error text; any code other than the four value classes,
// SQLITE_NULL included, reads as Null.
const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

// Closes the handle already held before taking o's, and empties o so only one destructor closes
// it; self-assignment is skipped because it would close the handle being kept.
Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = o.db_;
    o.db_ = nullptr;
  }
  return *this;
}

Connection::~Connection() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Result<Connection> Connection::open(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  // SQLITE_OPEN_URI lets "file:" names carry options; SQLITE_OPEN_NOMUTEX leaves serializing use
  // of the connection to the caller.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open may still return a handle; its message is read before it is closed, otherwise
    // only the generic text for the code is available.
    std::string msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (db != nullptr) sqlite3_close_v2(db);
    return make_error(msg);
  }
  Connection conn(db);
  sqlite3_extended_result_codes(db, 1);
  // A locked database is retried for up to 5000 ms before a statement fails as busy.
  sqlite3_busy_timeout(db, 5000);
  // Debian's library starts every connection with foreign keys off.
  if (auto st = conn.exec("PRAGMA foreign_keys = ON"); !st) return std::move(st).take_error();

  return conn;
}

// Goes through prepare and execute, so the statement is finalized when stmt leaves scope and the
// change count is dropped.
Status Connection::exec(std::string_view sql) {
  auto stmt = prepare(sql);
  if (!stmt) return std::move(stmt).take_error();
  auto r = stmt->execute();
  if (!r) return std::move(r).take_error();
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt != nullptr) sqlite3_finalize(stmt);
    return make_error(errmsg());
  }
  // SQLite reports OK with a null statement for text holding only whitespace or comments; turning
  // that into an error means prepare never returns an empty Statement.
  if (stmt == nullptr) return make_error("not an SQL statement");
  return Statement(db_, stmt);
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
// Autocommit is off only between BEGIN and its COMMIT or ROLLBACK, which callers use to decide
// whether a rollback is still needed.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
std::string Connection::errmsg() const { return sqlite3_errmsg(db_); }

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    db_ = o.db_;
    stmt_ = o.stmt_;
    o.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the viewed text may go away once bind
  // returns.
  sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Statement& Statement::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Statement& Statement::bind(int index, std::optional<std::int64_t> value) {
  return value ? bind(index, *value) : bind_null(index);
}

Statement& Statement::bind_null(int index) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  std::string msg = sqlite3_errmsg(db_);
  // A failed statement must not stay active: it would block a later COMMIT.
  sqlite3_reset(stmt_);
  return make_error(msg);
}

// Steps past any rows to SQLITE_DONE and resets; a failing step has reset already, so either way
// the statement can be rebound and run again, as the insert and delete loops over names do.
Result<std::int64_t> Statement::execute() {
  for (;;) {
    auto r = step();
    if (!r) return std::move(r).take_error();
    if (!*r) break;
  }
  // Counts rows of the most recent completed INSERT, UPDATE or DELETE on the connection, so a
  // SELECT run here reports an earlier write's count.
  std::int64_t n = sqlite3_changes64(db_);
  sqlite3_reset(stmt_);
  return n;
}

void Statement::reset() { sqlite3_reset(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

// Exact, case-sensitive scan of result names; for "SELECT id, image_path", "image_path" gives 1,
// and a duplicate name resolves to its first column.
int Statement::column_index(std::string_view name) const {
  int n = sqlite3_column_count(stmt_);
  for (int i = 0; i < n; ++i) {
    const char* c = sqlite3_column_name(stmt_, i);
    if (c != nullptr && name == c) return i;
  }
  return -1;
}

Result<int> Row::index_of(std::string_view name) const {
  int i = stmt_.column_index(name);
  if (i < 0) return make_error(fmt::format("Invalid column name: {}", name));
  return i;
}

// Looks the column up again so the message carries its index and actual storage class; a missing
// column shows index -1 and Null.
Error Row::invalid_type(std::string_view name) const {
  int i = stmt_.column_index(name);
  int type = i >= 0 ? sqlite3_column_type(stmt_.raw(), i) : SQLITE_NULL;
  return make_error(fmt::format("Invalid column type {} at index: {}, name: {}", type_name(type), i,
                                name));
}

Result<std::optional<std::string>> Row::opt_text(std::string_view name) const {
  auto i = index_of(name);
  if (!i) return std::move(i).take_error();
  int type = sqlite3_column_type(stmt_.raw(), *i);
  if (type == SQLITE_NULL) return std::optional<std::string>{};
  // Checked before reading because sqlite3_column_text would convert an integer or blob to text;
  // only a stored TEXT value passes.
  if (type != SQLITE_TEXT) return invalid_type(name);
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.raw(), *i));
  // Length is taken after the text call, so embedded NUL bytes are kept in the copy.
  int len = sqlite3_column_bytes(stmt_.raw(), *i);
  return std::optional<std::string>(std::string(p != nullptr ? p : "", len));
}

Result<std::string> Row::text(std::string_view name) const {
  auto v = opt_text(name);
  if (!v) return std::move(v).take_error();
  // In a strict read a NULL is a type error, not an empty string.
  if (!v->has_value()) return invalid_type(name);
  return std::move(**v);
}

Result<std::optional<std::int64_t>> Row::opt_int64(std::string_view name) const {
  auto i = index_of(name);
  if (!i) return std::move(i).take_error();
  int type = sqlite3_column_type(stmt_.raw(), *i);
  if (type == SQLITE_NULL) return std::optional<std::int64_t>{};
  if (type != SQLITE_INTEGER) return invalid_type(name);
  return std::optional<std::int64_t>(sqlite3_column_int64(stmt_.raw(), *i));
}

Result<std::int64_t> Row::int64(std::string_view name) const {
  auto v = opt_int64(name);
  if (!v) return std::move(v).take_error();
  if (!v->has_value()) return invalid_type(name);
  return **v;
}

Result<std::int32_t> Row::int32(std::string_view name) const {
  auto v = int64(name);
  if (!v) return std::move(v).take_error();
  // A stored 3000000000 fails here with its column index instead of wrapping.
  if (*v < INT32_MIN || *v > INT32_MAX) {
    return make_error(fmt::format("Integer {} out of range at index {}", *v,
                                  stmt_.column_index(name)));
  }
  return static_cast<std::int32_t>(*v);
}

}  // namespace tandrell::sql
