/*
 * Sets up tests that drive the clipboard and sync commands through the dispatcher. SetUp builds
 * one command table holding both groups. The helpers call a command and expect success, read an
 * item back, read one raw column, and locate the images folder. ErrLines captures standard error
 * from construction until take and splits it into lines.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "clipboard/images/file_storage.h"
#include "command_fixture.h"
#include "commands/clipboard_commands.h"
#include "commands/sync_commands.h"

namespace tandrell::testing {

// The sync commands (and the strip's, for set-up) through the dispatcher.
class SyncCommandTest : public CommandTest {
 protected:
  void SetUp() override {
    // The base set-up is IpcTest's; this class builds its own command table and installs it with
    // use_table.
    IpcTest::SetUp();
    ipc::CommandTable t;
    commands::register_clipboard_commands(t);
    commands::register_sync_commands(t);
    use_table(std::move(t));
  }

  Json send(const std::string& command, const Json& args) {
    auto r = call(command, args);
    EXPECT_TRUE(r.ok()) << command << ": " << error_of(r);
    // On failure the expectation is recorded and the "<failed>" string is returned, so later
    // checks on the value fail visibly.
    return r.ok() ? *r : Json("<failed>");
  }
  std::optional<ClipboardItem> stored(const std::string& id) {
    auto r = commands::get_clipboard_item(*state->db, id);
    EXPECT_TRUE(r.ok());
    // An error becomes nullopt, the same as an item that is not found.
    return r.ok() ? *r : std::nullopt;
  }
  std::string column(const std::string& id, const std::string& name) {
    return state->db
        ->with_lock([&](sql::Connection& c) -> Result<std::string> {
          // The column name is pasted into the query text, while the id is bound as a parameter.
          auto s = c.prepare("SELECT " + name + " FROM clipboard_items WHERE id = ?1");
          if (!s) return s.take_error();
          s->bind(1, id);
          auto row = s->step();
          // Distinct strings mark no row, a NULL value and a failed query ("<error>"), so a test
          // can tell them apart.
          if (!row || !*row) return std::string("<no row>");
          auto p = sqlite3_column_text(s->raw(), 0);
          return std::string(p ? reinterpret_cast<const char*>(p) : "<null>");
        })
        .value_or("<error>");
  }
  std::filesystem::path images() { return get_images_dir().value(); }
};

// Captures standard error as lines.
class ErrLines {
 public:
  // Capture begins when the object is built; take ends it and returns the lines.
  ErrLines() { ::testing::internal::CaptureStderr(); }
  std::vector<std::string> take() {
    std::istringstream in(::testing::internal::GetCapturedStderr());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

}  // namespace tandrell::testing
