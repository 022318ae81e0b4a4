/*
 * Test base that registers the clipboard commands on the IPC fixture's dispatcher and adds
 * helpers: ok and fails call a command with argument text and check the outcome, add_text inserts
 * a text item with a controlled timestamp, boards and outbox_rows read pinboards and the sync
 * queue straight from the database, and ids pulls the id of each listed item.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "commands/clipboard_commands.h"
#include "ipc/ipc_fixture.h"

namespace tandrell::testing {

// The strip's commands through the dispatcher over a real database, as the
// web UI reaches them: argument text in, reply out.
class CommandTest : public IpcTest {
 protected:
  void SetUp() override {
    IpcTest::SetUp();
    ipc::CommandTable t;
    commands::register_clipboard_commands(t);
    use_table(std::move(t));
  }

  // On failure the test is marked failed and a null Json is returned so it can go on.
  Json ok(const std::string& command, const std::string& args = "{}") {
    auto r = call_text(command, args);
    EXPECT_TRUE(r.ok()) << command << " " << args << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? *r : Json();
  }
  std::string fails(const std::string& command, const std::string& args = "{}") {
    auto r = call_text(command, args);
    EXPECT_FALSE(r.ok()) << command << " " << args;
    return r.ok() ? std::string() : r.error();
  }

  ClipboardItem add_text(const std::string& text, int second = 0,
                         std::optional<std::string> pinboard = std::nullopt) {
    ClipboardItem item = new_text_item(text, std::nullopt, std::nullopt);
    // A fixed base instant plus second seconds, so items order by that argument.
    item.created_at = parse_rfc3339("2024-01-01T00:00:00Z").value() + std::chrono::seconds(second);
    item.pinboard_id = std::move(pinboard);
    EXPECT_TRUE(state->db->insert_item(item).ok());
    return item;
  }
  Json boards() {
    Json out = Json::array();
    auto listed = state->db->get_pinboards();
    for (const auto& p : listed.value()) out.push_back(pinboard_to_json(p));
    return out;
  }
  // The outbox as "kind payload", in the order written.
  std::vector<std::string> outbox_rows() {
    std::vector<std::string> out;
    (void)state->db->with_lock([&](sql::Connection& c) -> Status {
      // rowid order is insertion order; a NULL kind or payload makes the whole concatenation NULL,
      // which is read back as an empty string.
      auto stmt = c.prepare("SELECT kind || ' ' || payload FROM sync_dirty_queue ORDER BY rowid");
      while (stmt && *stmt->step())
        out.push_back(sqlite3_column_text(stmt->raw(), 0)
                          ? reinterpret_cast<const char*>(sqlite3_column_text(stmt->raw(), 0))
                          : "");
      return ok_status();
    });
    return out;
  }
  static std::vector<std::string> ids(const Json& list) {
    std::vector<std::string> out;
    for (const auto& i : list) out.push_back(i["id"].get<std::string>());
    return out;
  }
};

}  // namespace tandrell::testing
