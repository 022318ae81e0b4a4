#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "commands/clipboard_commands.h"
#include "ipc/command_table.h"
#include "support/test_env.h"

namespace tandrell::testing {

// A real database in a folder of its own, reached through the dispatcher as
// the web UI reaches it.
class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = init_database();
    ASSERT_TRUE(db.ok()) << db.error();
    state = std::make_shared<AppState>();
    state->db = *db;
    auto table = std::make_shared<ipc::CommandTable>();
    commands::register_clipboard_commands(*table);
    dispatcher = std::make_unique<ipc::Dispatcher>(state, table);
  }

  Result<Json> call(const std::string& command, const std::string& args = "{}") {
    std::promise<Result<Json>> done;
    auto f = done.get_future();
    dispatcher->handle_message(command, args,
                               [&](Result<Json> r) { done.set_value(std::move(r)); });
    return f.get();
  }
  Json ok(const std::string& command, const std::string& args = "{}") {
    auto r = call(command, args);
    EXPECT_TRUE(r.ok()) << command << " " << args << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? *r : Json();
  }
  std::string fails(const std::string& command, const std::string& args = "{}") {
    auto r = call(command, args);
    EXPECT_FALSE(r.ok()) << command << " " << args;
    return r.ok() ? std::string() : r.error();
  }

  ClipboardItem add_text(const std::string& text, int second = 0,
                         std::optional<std::string> pinboard = std::nullopt) {
    ClipboardItem item = new_text_item(text, std::nullopt, std::nullopt);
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
  static std::vector<std::string> ids(const Json& list) {
    std::vector<std::string> out;
    for (const auto& i : list) out.push_back(i["id"].get<std::string>());
    return out;
  }

  ScopedKnownFolders folders;
  std::shared_ptr<AppState> state;
  std::unique_ptr<ipc::Dispatcher> dispatcher;
};

}  // namespace tandrell::testing
