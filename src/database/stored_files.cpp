// The record of the files this history wrote into the images folder, which
// the start's clean-up reads: only a file the history in place recorded, and
// named by none of its rows any more, is ever removed.
#include <set>

#include "database/database.h"
#include "database/query_helpers.h"

namespace tandrell {
namespace {

using detail::as_status;
using detail::run_write;

// Runs `body` in one transaction: many small writes, one commit.
template <class Body>
Status in_transaction(sql::Connection& c, const std::string& prefix, Body&& body) {
  // BEGIN DEFERRED takes no lock until the body's first read or write; every failure below carries
  // the caller's prefix.
  if (auto st = c.exec("BEGIN DEFERRED"); !st) return make_error(prefix + st.error());
  Status done = body();
  if (done) done = c.exec("COMMIT");
  if (!done) {
    // A failed COMMIT may have ended the transaction already, so ROLLBACK runs only while one is
    // open, and its own result is dropped so the first error is the one reported.
    if (c.in_transaction()) (void)c.exec("ROLLBACK");
    return make_error(prefix + done.error());
  }
  return {};
}

// The item id a file stored by sync is named after: the name up to its
// first "." or "_".
std::string named_after(const std::string& name) {
  // Example: "abc_thumb.png" and "abc.png" both give "abc"; a name with neither character comes
  // back whole.
  return name.substr(0, name.find_first_of("._"));
}

}  // namespace

Status Database::record_stored_file(const std::string& name) {
  return with_lock([&](sql::Connection& c) {
    // OR IGNORE turns a constraint conflict on this insert into a no-op instead of an error.
    return as_status(run_write(c, "INSERT OR IGNORE INTO stored_files (name) VALUES (?1)",
                               "Failed to record stored file: ",
                               [&](sql::Statement& s) { s.bind(1, name); }));
  });
}

Result<std::vector<std::string>> Database::released_stored_files(
    const std::filesystem::path& images_dir) {
  // Both sides are normalized so a row path such as "/data/x/../images/a.png" compares equal to
  // the folder "/data/images".
  const std::filesystem::path folder = images_dir.lexically_normal();
  return with_lock([&](sql::Connection& c) -> Result<std::vector<std::string>> {
    const std::string prefix = "Failed to read stored files: ";
    std::set<std::string> ids;
    std::set<std::string> named;
    std::vector<std::string> in_folder;
    {
      // First pass: every row id, the file name of every image_path, and which of those files sit
      // directly in the images folder.
      auto stmt = c.prepare("SELECT id, image_path FROM clipboard_items");
      if (!stmt) return make_error(prefix + stmt.error());
      for (;;) {
        auto more = stmt->step();
        if (!more) return make_error(prefix + more.error());
        if (!*more) break;
        sql::Row row(*stmt);
        auto id = row.text("id");
        auto path = row.opt_text("image_path");
        if (!id) return make_error(prefix + id.error());
        if (!path) return make_error(prefix + path.error());
        ids.insert(std::move(*id));
        if (!*path) continue;
        const std::filesystem::path file = std::filesystem::path(**path).lexically_normal();
        std::string name = file.filename().string();
        // A file in a subfolder or elsewhere is never adopted, but its bare name still protects a
        // recorded file of that name through named.
        if (file.parent_path() == folder && !name.empty() && name != "." && name != "..") {
          in_folder.push_back(name);
        }
        named.insert(std::move(name));
      }
    }
    // Files the rows point at in the folder are recorded before the released list is built, so a
    // file named by a row but never recorded joins the record too.
    Status adopted = in_transaction(c, prefix, [&]() -> Status {
      auto insert = c.prepare("INSERT OR IGNORE INTO stored_files (name) VALUES (?1)");
      if (!insert) return insert.take_error();
      for (const auto& name : in_folder) {
        insert->bind(1, name);
        if (auto done = insert->execute(); !done) return done.take_error();
      }
      return {};
    });
    if (!adopted) return std::move(adopted).take_error();

    std::vector<std::string> released;
    auto stmt = c.prepare("SELECT name FROM stored_files");
    if (!stmt) return make_error(prefix + stmt.error());
    for (;;) {
      auto more = stmt->step();
      if (!more) return make_error(prefix + more.error());
      if (!*more) break;
      auto name = sql::Row(*stmt).text("name");
      if (!name) return make_error(prefix + name.error());
      // A recorded name survives while any row names that file or any row id equals its
      // named_after part; with a row "abc", "abc_thumb.png" is kept even when no image_path names
      // it.
      if (named.count(*name) != 0 || ids.count(named_after(*name)) != 0) continue;
      released.push_back(std::move(*name));
    }
    return released;
  });
}

// An empty list returns before taking the lock; all deletes share one transaction, so one failure
// undoes them all, and a name not in the table is no error.
Status Database::forget_stored_files(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  return with_lock([&](sql::Connection& c) {
    return in_transaction(c, "Failed to forget stored files: ", [&]() -> Status {
      auto remove = c.prepare("DELETE FROM stored_files WHERE name = ?1");
      if (!remove) return remove.take_error();
      for (const auto& name : names) {
        remove->bind(1, name);
        if (auto done = remove->execute(); !done) return done.take_error();
      }
      return {};
    });
  });
}

}  // namespace tandrell
