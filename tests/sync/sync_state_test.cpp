// The sync engine's own rows through the dispatcher: one row a fact, the
// newest kept up to the bound the engine gives, lists apart from each other.
#include <gtest/gtest.h>

#include "ipc/ipc_fixture.h"
#include "sync/sync_state.h"

namespace tandrell::testing {
namespace {

class SyncStateTest : public IpcTest {
 protected:
  void SetUp() override {
    IpcTest::SetUp();
    ipc::CommandTable t;
    sync::register_sync_state_commands(t);
    use_table(std::move(t));
  }
  void put(const std::string& list, const std::vector<std::string>& keys,
           const std::vector<std::string>& values, std::optional<int> keep = std::nullopt) {
    Json args = {{"list", list}, {"keys", keys}, {"values", values}};
    if (keep) args["keep"] = *keep;
    auto r = call("sync_state_put", args);
    ASSERT_TRUE(r.ok()) << error_of(r);
  }
  std::string listed(const std::string& list) {
    auto r = call("sync_state_list", {{"list", list}});
    EXPECT_TRUE(r.ok()) << error_of(r);
    std::string out;
    for (const auto& e : *r) out += e["key"].get<std::string>() + "=" + e["value"].get<std::string>() + " ";
    return out;
  }
};

TEST_F(SyncStateTest, RowsKeepTheirOrderAndTheNewestUpToTheBound) {
  put("settled", {"a", "b", "c"}, {"", "", ""});
  put("files", {"a"}, {"png"});
  EXPECT_EQ(listed("settled"), "a= b= c= ");
  // Written again, a key is the newest; past the bound the oldest go.
  put("settled", {"a", "d"}, {"1", ""}, 3);
  EXPECT_EQ(listed("settled"), "c= a=1 d= ");
  EXPECT_EQ(listed("files"), "a=png ");

  ASSERT_TRUE(call("sync_state_remove", {{"list", "settled"}, {"keys", {"a", "nope"}}}).ok());
  EXPECT_EQ(listed("settled"), "c= d= ");
  ASSERT_TRUE(call("sync_state_clear", {{"list", "settled"}}).ok());
  EXPECT_EQ(listed("settled"), "");
  EXPECT_EQ(listed("files"), "a=png ");
}

TEST_F(SyncStateTest, RefusesWhatNoCallerWrites) {
  struct Case {
    Json args;
    std::string error;
  };
  for (const Case& c : {
           Case{{{"list", ""}, {"keys", Json::array()}, {"values", Json::array()}}, "invalid sync state list: "},
           Case{{{"list", "l"}, {"keys", {"a", "b"}}, {"values", {"1"}}}, "keys and values differ in number"},
           Case{{{"list", "l"}, {"keys", {""}}, {"values", {"1"}}}, "invalid sync state key"},
       }) {
    EXPECT_EQ(error_of(call("sync_state_put", c.args)), c.error) << c.args;
  }
  EXPECT_EQ(listed("l"), "");
}

}  // namespace
}  // namespace tandrell::testing
