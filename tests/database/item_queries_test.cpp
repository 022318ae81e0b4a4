#include <fmt/format.h>

#include "db_fixture.h"

namespace tandrell::testing {
namespace {

using ItemQueries = DbTest;

TEST_F(ItemQueries, CountsOnlyTheHistory) {
  add_pinboard("p");
  for (int i = 0; i < 3; ++i) {
    ClipboardItem item = text_item("h" + std::to_string(i));
    item.is_favorite = i == 0;
    ASSERT_TRUE(db->insert_item(item).ok());
  }
  for (int i = 0; i < 2; ++i) {
    ClipboardItem item = text_item("p" + std::to_string(i));
    item.pinboard_id = "p";
    ASSERT_TRUE(db->insert_item(item).ok());
  }
  EXPECT_EQ(*db->get_clipboard_count(), 3);
}

TEST_F(ItemQueries, InsertIgnoresDeviceIdAndWaitsForUpload) {
  ClipboardItem item = text_item("x");
  item.device_id = "other-device";
  ASSERT_TRUE(db->insert_item(item).ok());
  EXPECT_EQ(text("SELECT coalesce(device_id, '<null>') || ' ' || sync_status FROM clipboard_items"),
            "<null> pending");

  ClipboardItem again = text_item("changed");
  again.id = item.id;
  auto dup = db->insert_item(again);
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error(),
            "Failed to insert clipboard item: UNIQUE constraint failed: clipboard_items.id");
  EXPECT_EQ(text("SELECT content_text FROM clipboard_items"), "x");
}

TEST_F(ItemQueries, MoveToTopRemovesEveryUnpinnedCopy) {
  add_pinboard("p");
  ClipboardItem first = new_text_item("same", "Editor", "aWNvbg==");
  ClipboardItem second = text_item("same");
  second.is_favorite = true;
  ClipboardItem pinned = text_item("same");
  pinned.pinboard_id = "p";
  for (auto* i : {&first, &second, &pinned}) ASSERT_TRUE(db->insert_item(*i).ok());

  auto r = db->delete_unpinned_by_content("same");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ(**r, (ReplacedItem{first.id, "Editor", "aWNvbg=="}));
  EXPECT_EQ(number("SELECT COUNT(*) FROM clipboard_items"), 1);

  // Only a pinned copy is left: nothing to delete, nothing returned.
  auto none = db->delete_unpinned_by_content("same");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(db->delete_unpinned_by_content("SAME")->has_value());  // case-sensitive
}

TEST_F(ItemQueries, ReplaceAndInsertKeepsOlderCopiesWhenTheInsertFails) {
  ClipboardItem old = text_item("copy");
  ASSERT_TRUE(db->insert_item(old).ok());

  ClipboardItem clash = text_item("copy");
  clash.pinboard_id = "missing";  // the insert fails on the foreign key
  auto failed = db->replace_unpinned_and_insert(clash);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("Failed to insert clipboard item: ", 0), 0u);
  EXPECT_EQ(number("SELECT COUNT(*) FROM clipboard_items"), 1);

  ClipboardItem fresh = text_item("copy");
  auto ok = db->replace_unpinned_and_insert(fresh);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ((*ok)->id, old.id);
  EXPECT_EQ(text("SELECT id FROM clipboard_items"), fresh.id);
}

// A copy that replaces the loose ones carries a change of its title,
// favourite and pinboard newer than theirs, also when their clock ran ahead;
// a fresh text and one a pinned copy holds carry none.
TEST_F(ItemQueries, ReplacingCopyTakesOverTheFieldsOfTheCopiesItReplaces) {
  const std::int64_t ahead = now_unix_millis() + 3'600'000;
  ASSERT_TRUE(db->insert_item(text_item("note")).ok());
  exec("UPDATE clipboard_items SET title = 'Mine', title_changed_at = " + std::to_string(ahead));
  ASSERT_TRUE(db->replace_unpinned_and_insert(text_item("fresh")).ok());

  ClipboardItem again = text_item("note");
  ASSERT_TRUE(db->replace_unpinned_and_insert(again).ok());
  EXPECT_EQ(text("SELECT id || ' ' || title_changed_at || ' ' || favorite_changed_at || ' ' || "
                 "pinboard_changed_at FROM clipboard_items WHERE content_text = 'note'"),
            fmt::format("{} {} {} {}", again.id, ahead + 1, ahead + 1, ahead + 1));
  EXPECT_EQ(number("SELECT COUNT(*) FROM clipboard_items WHERE title_changed_at IS NULL"), 1);

  add_pinboard("p");
  ClipboardItem pinned = text_item("pinned");
  pinned.pinboard_id = "p";
  ASSERT_TRUE(db->insert_item(pinned).ok());
  ASSERT_TRUE(db->replace_unpinned_and_insert(text_item("pinned")).ok());
  ClipboardItem beside = text_item("pinned");
  ASSERT_TRUE(db->replace_unpinned_and_insert(beside).ok());
  EXPECT_EQ(number("SELECT COUNT(*) FROM clipboard_items WHERE content_text = 'pinned'"), 2);
  EXPECT_EQ(number("SELECT COUNT(*) FROM clipboard_items WHERE content_text = 'pinned' AND "
                   "coalesce(title_changed_at, favorite_changed_at, pinboard_changed_at) IS NOT NULL"),
            0);
}

TEST_F(ItemQueries, SingleFieldUpdates) {
  ClipboardItem item = text_item("https://example.com");
  ASSERT_TRUE(db->insert_item(item).ok());

  ASSERT_TRUE(db->update_item_thumbnail(item.id, "dGh1bWI=", "aWNvbg==").ok());
  ASSERT_TRUE(db->update_item_thumbnail(item.id, "dGh1bWI=", std::nullopt).ok());
  EXPECT_EQ(text("SELECT coalesce(favicon_base64, '<null>') FROM clipboard_items"), "<null>");

  EXPECT_TRUE(*db->update_item_timestamp(item.id, "not a date"));
  EXPECT_EQ(text("SELECT created_at FROM clipboard_items"), "not a date");
  EXPECT_FALSE(*db->update_item_timestamp("missing", "2024-01-01T00:00:00Z"));

  EXPECT_TRUE(db->update_markdown_cache("missing", "**b**").ok());
  ASSERT_TRUE(db->update_markdown_cache(item.id, "**b**").ok());
  ASSERT_TRUE(db->update_item_image_path(item.id, "/images/x.png", 1234).ok());
  ASSERT_TRUE(db->update_content_detection(item.id, "code:Rust", std::nullopt).ok());
  EXPECT_EQ(text("SELECT markdown_cache || ' ' || image_path || ' ' || file_size || ' ' || "
                 "content_subtype || ' ' || coalesce(highlighted_html, '<null>') || ' ' || "
                 "sync_status FROM clipboard_items"),
            "**b** /images/x.png 1234 code:Rust <null> pending");
}

}  // namespace
}  // namespace tandrell::testing
