/*
 * Checks the queries the sync code relies on: adopting server ids, listing and marking pending
 * items, choosing which items may be pushed, applying pulled items and pinboards, and clearing
 * pinboards. Each test builds rows with insert_item, text_item and add_pinboard, drives one group
 * of methods, and reads the result back with the fixture's text and number helpers. Columns are
 * often concatenated so that one string compares the whole row. Methods that answer with a flag
 * give false, not an error, when no row matched.
 */
#include "db_fixture.h"

namespace tandrell::testing {
namespace {

using SyncQueries = DbTest;

// adopt_server_id renames a local row to the server's id. A call where both ids are the same is a
// no-op that answers false. When a row already holds the server id, that row is replaced, leaving
// one row with the local content marked synced.
TEST_F(SyncQueries, AdoptServerId) {
  ClipboardItem local = text_item("mine");
  ClipboardItem zombie = text_item("theirs");
  zombie.id = "server-1";
  ASSERT_TRUE(db->insert_item(local).ok());
  ASSERT_TRUE(db->insert_item(zombie).ok());

  EXPECT_FALSE(*db->adopt_server_id(local.id, local.id));
  EXPECT_TRUE(*db->adopt_server_id(local.id, "server-1"));
  EXPECT_EQ(text("SELECT group_concat(id || '/' || content_text || '/' || sync_status) FROM "
                 "clipboard_items"),
            "server-1/mine/synced");

  // A retried adopt finds no row under the local id and must not delete the
  // item it adopted before.
  EXPECT_FALSE(*db->adopt_server_id(local.id, "server-1"));
  EXPECT_EQ(number("SELECT COUNT(*) FROM clipboard_items"), 1);
  exec("SELECT 1");  // no transaction left open
}

// a's sync_status is set to NULL and a still counts as pending. c is marked synced and drops out.
// Pending items come back newest first, b before a, and an unknown id answers false.
TEST_F(SyncQueries, PendingAndMarking) {
  add_pinboard("p");
  ClipboardItem a = text_item("a", ts("2024-01-01T00:00:01Z"));
  ClipboardItem b = text_item("b", ts("2024-01-01T00:00:02Z"));
  b.pinboard_id = "p";
  b.is_favorite = true;
  ClipboardItem c = text_item("c", ts("2024-01-01T00:00:03Z"));
  for (auto* i : {&a, &b, &c}) ASSERT_TRUE(db->insert_item(*i).ok());
  exec("UPDATE clipboard_items SET sync_status = NULL WHERE id = '" + a.id + "'");
  EXPECT_TRUE(*db->mark_item_synced(c.id));
  EXPECT_FALSE(*db->mark_item_synced("missing"));

  auto pending = db->get_pending_sync_items();
  ASSERT_TRUE(pending.ok()) << pending.error();
  ASSERT_EQ(pending->size(), 2u);
  EXPECT_EQ((*pending)[0].id, b.id);
  EXPECT_EQ((*pending)[1].id, a.id);
  // get_item_by_hash answers an empty optional until some row carries that hash.
  EXPECT_FALSE(db->get_item_by_hash("abc")->has_value());
  exec("UPDATE clipboard_items SET content_hash = 'abc' WHERE id = '" + a.id + "'");
  EXPECT_EQ((*db->get_item_by_hash("abc"))->id, a.id);
}

// The result is read as two limits: the two newest unpinned items, newest first, followed by the
// newest item of each pinboard, 2 + 2 = 4 rows. The order of the pinned pair is not checked, which
// is why a set compares them.
TEST_F(SyncQueries, EligibleItemsRespectBothLimits) {
  add_pinboard("p1");
  add_pinboard("p2");
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    // Timestamps one second apart make ids[4] the newest unpinned item and ids[3] the next.
    ClipboardItem item = text_item("h" + std::to_string(i), ts("2024-01-01T00:00:00Z") + std::chrono::seconds(i));
    ASSERT_TRUE(db->insert_item(item).ok());
    ids.push_back(item.id);
  }
  std::vector<std::string> newest_pinned;
  for (const char* board : {"p1", "p2"}) {
    for (int i = 0; i < 3; ++i) {
      ClipboardItem item = text_item(std::string(board) + std::to_string(i),
                                     ts("2024-02-01T00:00:00Z") + std::chrono::seconds(i));
      item.pinboard_id = board;
      ASSERT_TRUE(db->insert_item(item).ok());
      if (i == 2) newest_pinned.push_back(item.id);
    }
  }
  auto items = db->list_sync_eligible_items(2, 1);
  ASSERT_TRUE(items.ok()) << items.error();
  ASSERT_EQ(items->size(), 4u);
  EXPECT_EQ((*items)[0].id, ids[4]);
  EXPECT_EQ((*items)[1].id, ids[3]);
  std::set<std::string> pinned{(*items)[2].id, (*items)[3].id};
  EXPECT_EQ(pinned, std::set<std::string>(newest_pinned.begin(), newest_pinned.end()));
}

// A pulled item replaces content, device and title. source_app, content_subtype and favicon keep
// their local values when the pulled item has none. markdown_cache is cleared and the row becomes
// synced.
TEST_F(SyncQueries, PulledItemsReplaceAndUpdateRows) {
  ClipboardItem item = text_item("local");
  item.source_app = "Editor";
  item.content_subtype = "code:Rust";
  item.favicon_base64 = "aWNv";
  ASSERT_TRUE(db->insert_item(item).ok());
  exec("UPDATE clipboard_items SET content_hash = 'h', markdown_cache = 'md'");

  ClipboardItem pulled = item;
  pulled.content_text = "from cloud";
  pulled.source_app = std::nullopt;
  pulled.content_subtype = std::nullopt;
  pulled.favicon_base64 = std::nullopt;
  pulled.device_id = "dev";
  pulled.title = "Renamed";
  EXPECT_TRUE(*db->update_synced_item_row(pulled));
  EXPECT_EQ(text("SELECT content_text || '|' || source_app || '|' || content_subtype || '|' || "
                 "favicon_base64 || '|' || device_id || '|' || title || '|' || "
                 "coalesce(markdown_cache, '<null>') || '|' || sync_status FROM clipboard_items"),
            "from cloud|Editor|code:Rust|aWNv|dev|Renamed|<null>|synced");
  // An id with no row answers false.
  EXPECT_FALSE(*db->update_synced_item_row(text_item("unknown")));

  exec("UPDATE clipboard_items SET sync_status = 'pending'");
  // Inserting over an existing id replaces the whole row: the locally set hash becomes NULL and
  // the pending row is synced again.
  ASSERT_TRUE(db->insert_synced_item_row(pulled).ok());
  EXPECT_EQ(text("SELECT coalesce(content_hash, '<null>') || ' ' || sync_status || ' ' || "
                 "device_id FROM clipboard_items"),
            "<null> synced dev");

  // Pulled rows are held to the pinboard foreign key as well.
  ClipboardItem orphan = text_item("o");
  orphan.pinboard_id = "none";
  EXPECT_EQ(db->insert_synced_item_row(orphan).error(),
            "Failed to insert synced item: FOREIGN KEY constraint failed");
}

TEST_F(SyncQueries, DeletingSyncedItemsReturnsTheirFile) {
  ClipboardItem plain = text_item("a");
  ClipboardItem picture = new_image_item(std::nullopt, "/img/x.png", std::nullopt, std::nullopt, 3);
  ASSERT_TRUE(db->insert_item(plain).ok());
  ASSERT_TRUE(db->insert_item(picture).ok());
  // delete_synced_item_row answers the deleted row's image_path, or an empty optional for a text
  // item; both rows are gone afterwards.
  EXPECT_FALSE(db->delete_synced_item_row(plain.id)->has_value());
  EXPECT_EQ(*db->delete_synced_item_row(picture.id), "/img/x.png");
  EXPECT_EQ(number("SELECT COUNT(*) FROM clipboard_items"), 0);
}

// A push confirmed while the user changed the item again leaves it pending.
TEST_F(SyncQueries, MarkedSyncedOnlyWithTheChangesThePushSent) {
  ClipboardItem item = text_item("titled twice");
  ASSERT_TRUE(db->insert_item(item).ok());
  exec("UPDATE clipboard_items SET sync_status = 'pending', title_changed_at = 100");
  // Here the first of the three stamps is compared with title_changed_at. 99 is older than the
  // stored 100, so the row stays pending; sending 100 matches and marks it synced.
  EXPECT_FALSE(*db->mark_item_synced(item.id, {99, 0, 0}));
  EXPECT_EQ(text("SELECT sync_status FROM clipboard_items"), "pending");
  EXPECT_TRUE(*db->mark_item_synced(item.id, {100, 0, 0}));
  EXPECT_EQ(text("SELECT sync_status FROM clipboard_items"), "synced");
}

TEST_F(SyncQueries, SyncedPinboards) {
  Pinboard p{"p", "Work", std::nullopt, 1, ts("2024-01-01T00:00:00Z")};
  ASSERT_TRUE(db->insert_synced_pinboard_row(p).ok());
  // Inserting over an existing id updates name, icon and position but keeps the first created_at,
  // as the expected row shows.
  Pinboard renamed{"p", "Office", "\xF0\x9F\x93\x8C", 4, ts("2030-01-01T00:00:00Z")};
  ASSERT_TRUE(db->insert_synced_pinboard_row(renamed).ok());
  EXPECT_EQ(text("SELECT name || ' ' || icon || ' ' || position || ' ' || created_at FROM pinboards"),
            "Office \xF0\x9F\x93\x8C 4 2024-01-01T00:00:00+00:00");
  // Answers whether a row with that id existed.
  EXPECT_TRUE(*db->update_synced_pinboard_row(p));
  EXPECT_FALSE(*db->update_synced_pinboard_row(Pinboard{"q", "x", std::nullopt, 0, {}}));

  ClipboardItem item = text_item("on board");
  item.pinboard_id = "p";
  ASSERT_TRUE(db->insert_item(item).ok());
  exec("UPDATE clipboard_items SET sync_status = 'synced'");
  // Deleting a synced pinboard unlinks its items and leaves their sync_status unchanged; a second
  // delete finds nothing and answers false.
  EXPECT_TRUE(*db->delete_synced_pinboard("p"));
  EXPECT_EQ(text("SELECT coalesce(pinboard_id, '<null>') || ' ' || sync_status FROM clipboard_items"),
            "<null> synced");
  EXPECT_FALSE(*db->delete_synced_pinboard("p"));
}

TEST_F(SyncQueries, ClearingPinboardsKeepsMembership) {
  for (const char* id : {"a", "b", "c"}) {
    add_pinboard(id);
    ClipboardItem item = text_item(std::string("item ") + id);
    item.pinboard_id = id;
    ASSERT_TRUE(db->insert_item(item).ok());
  }
  ASSERT_TRUE(db->clear_pinboards_only().ok());
  EXPECT_EQ(number("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(number("SELECT COUNT(*) FROM pinboards"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM clipboard_items WHERE pinboard_id IS NOT NULL"), 3);
  // get_clipboard_count leaves out items that still name a pinboard, so the three kept links give
  // 0.
  EXPECT_EQ(*db->get_clipboard_count(), 0);
  // Re-inserting pinboard a makes its kept link valid again, giving exactly one joined row.
  ASSERT_TRUE(db->insert_synced_pinboard_row(Pinboard{"a", "A", std::nullopt, 0, now_utc()}).ok());
  EXPECT_EQ(number("SELECT COUNT(*) FROM clipboard_items i JOIN pinboards p ON p.id = i.pinboard_id"), 1);

  exec("DROP TABLE pinboards");  // the delete fails, the keys still come back on
  // With the table dropped the delete fails, and foreign keys must still be switched back on.
  auto failed = db->clear_pinboards_only();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Failed to clear pinboards: no such table: pinboards");
  EXPECT_EQ(number("PRAGMA foreign_keys"), 1);
}

}  // namespace
}  // namespace tandrell::testing
