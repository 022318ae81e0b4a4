/*
 * Drives the pinboard commands through the CommandTest helpers, where ok returns a command's JSON
 * result and fails returns its error text. The first test follows one set of pinboards through
 * create, read, update and delete, checking how positions are handed out. The second turns on a
 * sync account partway through and reads the outbox after each change. The third reorders
 * pinboards, moves clipboard items onto one, and checks that deleting the pinboard puts them back
 * in the history.
 */
#include "command_fixture.h"

namespace tandrell::testing {
namespace {

using PinboardCommands = CommandTest;

TEST_F(PinboardCommands, CreateUpdateDelete) {
  // The icon is a JSON object passed as a string value. The first pinboard gets position 0.
  Json a = ok("create_pinboard", R"({"name":"A","icon":"{\"icon\":\"star\",\"color\":\"#ff0000\"}"})");
  EXPECT_EQ(a["position"], 0);
  // Only the id's length is pinned (36 characters), not its content.
  EXPECT_EQ(a["id"].get<std::string>().size(), 36u);
  // get_pinboard must return exactly what create returned, so any field create reports must also
  // be read back.
  EXPECT_EQ(ok("get_pinboard", R"({"id":")" + a["id"].get<std::string>() + R"("})"), a);
  // An empty name is accepted as given.
  Json b = ok("create_pinboard", R"({"name":""})");
  Json c = ok("create_pinboard", R"({"name":"C"})");
  EXPECT_EQ(b["name"], "");
  // Positions count up in creation order: A=0, B=1, C=2.
  EXPECT_EQ(c["position"], 2);

  // After a delete the next pinboard still goes last, not onto a used position.
  ok("delete_pinboard", R"({"id":")" + a["id"].get<std::string>() + R"("})");
  Json d = ok("create_pinboard", R"({"name":"D"})");
  // With A (position 0) gone, D gets 3, one past C's 2, rather than the freed 0.
  EXPECT_EQ(d["position"], 3);

  std::string bid = b["id"].get<std::string>();
  EXPECT_EQ(ok("update_pinboard", R"({"id":")" + bid + R"(","name":"B","icon":"x"})"), true);
  EXPECT_EQ(ok("update_pinboard", R"({"id":")" + bid + R"(","name":"B"})"), true);
  // An update that omits icon clears it: the key disappears instead of keeping "x".
  EXPECT_FALSE(ok("get_pinboard", R"({"id":")" + bid + R"("})").contains("icon"));
  // An unknown id is not an error: update gives false and get gives null.
  EXPECT_EQ(ok("update_pinboard", R"({"id":"missing","name":"x"})"), false);
  EXPECT_TRUE(ok("get_pinboard", R"({"id":"missing"})").is_null());
}

// In an account, each change of a pinboard is kept in the outbox with the
// change itself, as the sync engine writes it: a quit between the two must
// not lose it for the other devices. Outside an account nothing is kept.
TEST_F(PinboardCommands, ChangesInAnAccountGoIntoTheOutboxWithTheChange) {
  // Re-reads the outbox on each call, so every check sees the rows as they stand.
  const auto rows = [&] { return outbox_rows(); };
  ok("create_pinboard", R"({"name":"Before"})");
  // With no sync_account set, a create leaves the outbox empty.
  EXPECT_EQ(rows(), std::vector<std::string>{});

  ASSERT_TRUE(state->db->update_setting("sync_account", "user-1").ok());
  const std::string id = ok("create_pinboard", R"({"name":"A"})")["id"].get<std::string>();
  // Each row is read back as the kind, a space, then the JSON payload.
  const std::string upsert = R"(pinboard_upsert {"pinboard_id":")" + id + R"(","account":"user-1"})";
  EXPECT_EQ(rows(), std::vector<std::string>{upsert});
  ok("update_pinboard", R"({"id":")" + id + R"(","name":"B"})");
  ok("reorder_pinboards", R"({"pinboardIds":[")" + id + R"("]})");
  // After the update and the reorder, the list still holds only the single upsert row.
  EXPECT_EQ(rows(), std::vector<std::string>{upsert});
  ok("delete_pinboard", R"({"id":")" + id + R"("})");
  // The delete appends its row after the earlier upsert.
  EXPECT_EQ(rows(), (std::vector<std::string>{upsert, R"(pinboard_delete {"pinboard_id":")" + id + R"(","account":"user-1"})"}));
}

TEST_F(PinboardCommands, ReorderAndItems) {
  std::string a = ok("create_pinboard", R"({"name":"A"})")["id"].get<std::string>();
  std::string b = ok("create_pinboard", R"({"name":"B"})")["id"].get<std::string>();
  // The unknown id "nope" is skipped without failing the call.
  EXPECT_TRUE(ok("reorder_pinboards", R"({"pinboardIds":[")" + b + R"(","nope",")" + a + R"("]})").is_null());
  Json listed = boards();
  EXPECT_EQ(listed[0]["id"], b);
  // Positions follow the index in the request list, skipped ids included: b is 0, "nope" would be
  // 1, a is 2.
  EXPECT_EQ(listed[1]["position"], 2);
  // An empty list is accepted and changes nothing.
  EXPECT_TRUE(ok("reorder_pinboards", R"({"pinboardIds":[]})").is_null());

  ClipboardItem first = add_text("first", 1);
  ClipboardItem second = add_text("second", 2);
  std::string move = R"({"itemId":")" + first.id + R"(","pinboardId":")" + a + R"("})";
  EXPECT_EQ(ok("add_item_to_pinboard", move), true);
  // Adding an item already on the pinboard still reports true.
  EXPECT_EQ(ok("add_item_to_pinboard", move), true);
  EXPECT_EQ(ok("assign_to_pinboard", R"({"itemId":")" + second.id + R"(","pinboardId":")" + a + R"("})"), true);
  // Listing gives second before first, though first was added to the pinboard earlier.
  EXPECT_EQ(ids(ok("get_pinboard_items", R"({"pinboardId":")" + a + R"("})")),
            (std::vector<std::string>{second.id, first.id}));
  // A limit of 0 yields an empty list rather than no limit.
  EXPECT_TRUE(ok("get_pinboard_items", R"({"pinboardId":")" + a + R"(","limit":0})").empty());
  // A missing item gives false, but an existing item with a missing pinboard fails with the
  // database's foreign-key error.
  EXPECT_EQ(ok("add_item_to_pinboard", R"({"itemId":"missing","pinboardId":"none"})"), false);
  EXPECT_EQ(fails("add_item_to_pinboard", R"({"itemId":")" + first.id + R"(","pinboardId":"none"})"),
            "Failed to update item pinboard: FOREIGN KEY constraint failed");

  // Deleting the pinboard puts its items back into the history, times unchanged.
  EXPECT_EQ(ok("delete_pinboard", R"({"id":")" + a + R"("})"), true);
  EXPECT_TRUE(ok("get_pinboard_items", R"({"pinboardId":")" + a + R"("})").empty());
  // The history lists both items again, in the same order as on the pinboard.
  EXPECT_EQ(ids(ok("get_clipboard_history")), (std::vector<std::string>{second.id, first.id}));
  // Removing an item that is on no pinboard still reports true.
  EXPECT_EQ(ok("remove_item_from_pinboard", R"({"itemId":")" + first.id + R"("})"), true);
}

}  // namespace
}  // namespace tandrell::testing
