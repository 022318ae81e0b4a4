// The tutorial's two cards on a real database.
#include "shell/tutorial_seed.h"

#include <gtest/gtest.h>

#include "database/db_fixture.h"

namespace tandrell::shell {
namespace {

// Adds to the database fixture a count of history rows, meaning those on no pinboard, which is
// what the seeding looks at.
class TutorialSeedTest : public testing::DbTest {
 protected:
  const std::string url = "https://tandrell.example/tutorial";
  std::int64_t history_count() {
    return number("SELECT COUNT(*) FROM clipboard_items WHERE pinboard_id IS NULL");
  }
};

TEST_F(TutorialSeedTest, AnEmptyHistoryGetsTheWelcomeCardAboveTheLinkCard) {
  ASSERT_TRUE(seed_tutorial_data(*db, url).ok());
  EXPECT_EQ(history_count(), 2);
  // Newest first, by the stored time.
  EXPECT_EQ(text("SELECT title FROM clipboard_items ORDER BY created_at DESC LIMIT 1"),
            "\U0001F44B Welcome to Tandrell!");
  EXPECT_EQ(text("SELECT title FROM clipboard_items ORDER BY created_at ASC LIMIT 1"),
            "Learn how to use Tandrell");
  // The link card holds the given address as its text; the welcome card is plain text.
  EXPECT_EQ(text("SELECT content_type FROM clipboard_items WHERE title LIKE 'Learn%'"), "link");
  EXPECT_EQ(text("SELECT content_text FROM clipboard_items WHERE title LIKE 'Learn%'"), url);
  EXPECT_EQ(text("SELECT content_type FROM clipboard_items WHERE title LIKE '%Welcome%'"), "text");
  EXPECT_EQ(number("SELECT COUNT(*) FROM clipboard_items WHERE source_app = 'Tandrell' "
                   "AND source_app_icon IS NULL"),
            2);
  EXPECT_EQ(number("SELECT COUNT(*) FROM clipboard_items WHERE title LIKE 'Learn%' "
                   "AND markdown_cache IS NULL"),
            1);
  // Only the welcome card has a markdown cache, and that cache equals its text.
  const std::string welcome = text(
      "SELECT content_text FROM clipboard_items WHERE title LIKE '%Welcome%' "
      "AND markdown_cache = content_text");
  EXPECT_EQ(welcome, kWelcomeText);
  EXPECT_EQ(welcome.size(), 627u);
  EXPECT_TRUE(welcome.ends_with("from your history."));

  // A second call finds a history and adds nothing.
  ASSERT_TRUE(seed_tutorial_data(*db, url).ok());
  EXPECT_EQ(history_count(), 2);
}

TEST_F(TutorialSeedTest, OnlyTheHistoryStripCounts) {
  // A single history item is enough to skip seeding entirely.
  ASSERT_TRUE(db->insert_item(text_item("one copy")).ok());
  ASSERT_TRUE(seed_tutorial_data(*db, url).ok());
  EXPECT_EQ(number("SELECT COUNT(*) FROM clipboard_items"), 1);

  exec("DELETE FROM clipboard_items");
  // Pinned items lie outside the history, so with only a pinned item present both cards are still
  // added.
  add_pinboard("b1");
  ClipboardItem pinned = text_item("pinned");
  pinned.pinboard_id = "b1";
  ASSERT_TRUE(db->insert_item(pinned).ok());
  ASSERT_TRUE(seed_tutorial_data(*db, url).ok());
  EXPECT_EQ(history_count(), 2);
}

TEST_F(TutorialSeedTest, AFailedSecondInsertKeepsTheLinkCard) {
  // The trigger fails only the welcome insert. The link card, inserted first, stays, because the
  // two inserts are not undone together.
  exec(
      "CREATE TRIGGER no_welcome BEFORE INSERT ON clipboard_items "
      "WHEN NEW.title LIKE '%Welcome%' BEGIN SELECT RAISE(FAIL, 'disk full'); END");
  Status s = seed_tutorial_data(*db, url);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Failed to insert clipboard item: disk full");
  EXPECT_EQ(history_count(), 1);
  // The next call sees a history of one card and leaves it.
  ASSERT_TRUE(seed_tutorial_data(*db, url).ok());
  EXPECT_EQ(history_count(), 1);
}

TEST_F(TutorialSeedTest, AFailedCountStoresNothing) {
  // Renaming the table makes the first step, the count, fail before any insert.
  exec("ALTER TABLE clipboard_items RENAME TO items_gone");
  Status s = seed_tutorial_data(*db, url);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().starts_with("Failed to count items: ")) << s.error();
}

TEST(TutorialPage, IsASecureAddressEndingInTutorial) {
  const std::string u = tutorial_page_url();
  EXPECT_TRUE(u.starts_with("https://")) << u;
  EXPECT_TRUE(u.ends_with("/tutorial")) << u;
  // The tutorial address is classified as a link when it is turned into an item.
  EXPECT_EQ(new_text_item(u, std::nullopt, std::nullopt).content_type, ContentType::Link);
}

}  // namespace
}  // namespace tandrell::shell
