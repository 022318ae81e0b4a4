#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "database/database.h"
#include "ipc/command_table.h"
#include "support/test_env.h"

namespace tandrell::testing {

// A dispatcher over a real database in a folder of its own.
class IpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = init_database();
    ASSERT_TRUE(db.ok()) << db.error();
    state = std::make_shared<AppState>();
    state->db = *db;
    state->events = std::make_shared<platform::RecordingEventSink>();
  }

  void use_table(ipc::CommandTable t, ipc::TaskSpawner spawn = {}) {
    table = std::make_shared<ipc::CommandTable>(std::move(t));
    dispatcher = std::make_unique<ipc::Dispatcher>(state, table, std::move(spawn));
  }

  // Sends one call and returns its reply, waiting for it when the command
  // runs on a lane; a call that gets no reply or more than one fails the test.
  Result<Json> call(const std::string& name, const Json& args = Json::object()) {
    ipc::IpcRequest req;
    req.command = name;
    req.args = args;
    return call(std::move(req));
  }
  Result<Json> call(ipc::IpcRequest req) {
    auto got = send_async(std::move(req));
    return got->wait();
  }

  // A reply that may come from another thread.
  struct PendingReply {
    std::mutex mutex;
    std::condition_variable arrived;
    int replies = 0;
    std::optional<Result<Json>> value;

    bool answered() {
      std::lock_guard lock(mutex);
      return replies > 0;
    }
    Result<Json> wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
      std::unique_lock lock(mutex);
      arrived.wait_for(lock, limit, [&] { return replies > 0; });
      EXPECT_EQ(replies, 1) << "replies to one call";
      if (!value) return make_error("<no reply>");
      return *value;
    }
  };
  std::shared_ptr<PendingReply> send_async(ipc::IpcRequest req) {
    auto got = std::make_shared<PendingReply>();
    req.reply = [got](Result<Json> r) {
      std::lock_guard lock(got->mutex);
      if (++got->replies == 1) got->value.emplace(std::move(r));
      got->arrived.notify_all();
    };
    dispatcher->handle(std::move(req));
    return got;
  }
  std::shared_ptr<PendingReply> send_async(const std::string& name,
                                           const Json& args = Json::object()) {
    ipc::IpcRequest req;
    req.command = name;
    req.args = args;
    return send_async(std::move(req));
  }
  // Parses the argument text the way the page sends it (duplicate keys logged).
  Result<Json> call_text(const std::string& name, const std::string& args_json) {
    int replies = 0;
    std::optional<Result<Json>> got;
    dispatcher->handle_message(name, args_json, [&](Result<Json> r) {
      ++replies;
      got.emplace(std::move(r));
    });
    EXPECT_EQ(replies, 1);
    if (!got) return make_error("<no reply>");
    return std::move(*got);
  }

  ScopedKnownFolders folders;
  std::shared_ptr<AppState> state;
  std::shared_ptr<ipc::CommandTable> table;
  std::unique_ptr<ipc::Dispatcher> dispatcher;
};

inline std::string error_of(const Result<Json>& r) {
  return r.ok() ? "<ok: " + r.value().dump() + ">" : r.error();
}

}  // namespace tandrell::testing
