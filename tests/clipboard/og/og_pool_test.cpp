/*
 * Tests link_preview_task and LinkPreviewPool against a real database in a temporary directory and
 * a TestSite. A task fetches a preview, writes the thumbnail and favicon onto the stored clipboard
 * item, then emits "clipboard-item-thumbnail-updated" through the event sink. The fixture inserts
 * text items whose text is the link and reads rows back by id with plain SQL. The pool tests cover
 * workers running side by side, a bounded queue that drops links during a burst, and destruction
 * ending requests still in flight.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string>

#include "clipboard/og/link_preview_pool.h"
#include "database/database.h"
#include "og_test_site.h"
#include "support/test_env.h"

namespace tandrell::og {
namespace {

using namespace std::chrono_literals;
using platform::RecordingEventSink;
using tandrell::testing::png_picture;
using tandrell::testing::StderrLines;
using tandrell::testing::TempDir;
using tandrell::testing::TestSite;

FetchOptions quick() {
  FetchOptions options;
  options.request_timeout = tandrell::testing::loopback_fetch_limit();
  return options;
}

// Each test gets a fresh database and site: /small serves a 64x64 og picture, which takes the icon
// form, and /big serves an 800x600 picture plus an apple-touch icon.
class LinkPreviewTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = init_database_at(dir_.path() / "tandrell.db");
    ASSERT_TRUE(opened.ok()) << opened.error();
    db_ = opened.value();
    site_.page("/small", R"(<meta property="og:image" content="/small.png">)");
    site_.file("/small.png", png_picture(64, 64));
    site_.page("/big", R"(<meta property="og:image" content="/big.png">
                          <link rel="apple-touch-icon" href="/touch.png">)");
    site_.file("/big.png", png_picture(800, 600));
    site_.file("/touch.png", png_picture(180, 180));
  }

  std::string add_link(const std::string& url) {
    ClipboardItem item = new_text_item(url, std::nullopt, std::nullopt);
    EXPECT_TRUE(db_->insert_item(item).ok());
    return item.id;
  }

  // Reads the row under the database lock. It returns nullopt when no row matches and flags any
  // SQL failure through EXPECT.
  std::optional<ClipboardItem> item(const std::string& id) {
    auto found = db_->with_lock([&](sql::Connection& c) -> Result<std::optional<ClipboardItem>> {
      auto stmt =
          c.prepare(std::string("SELECT ") + kItemColumns + " FROM clipboard_items WHERE id = ?1");
      if (!stmt) return stmt.take_error();
      stmt->bind(1, id);
      auto row = stmt->step();
      if (!row) return row.take_error();
      if (!*row) return std::optional<ClipboardItem>();
      auto read = clipboard_item_from_row(*stmt);
      if (!read) return read.take_error();
      return std::optional<ClipboardItem>(std::move(read).value());
    });
    EXPECT_TRUE(found.ok());
    return found.ok() ? found.value() : std::nullopt;
  }

  TempDir dir_;
  std::shared_ptr<Database> db_;
  TestSite site_;
  RecordingEventSink events_;
};

TEST_F(LinkPreviewTaskTest, StoresThePreviewAndAnnouncesIt) {
  std::string big = add_link(site_.url("/big"));
  // /big gives a preview thumbnail and a favicon in icon form.
  link_preview_task(events_, *db_, big, site_.url("/big"), quick());
  auto stored = item(big);
  ASSERT_TRUE(stored && stored->thumbnail_base64 && stored->favicon_base64);
  EXPECT_EQ(stored->favicon_base64->rfind("icon:", 0), 0u);

  // A preview without favicon clears the earlier one.
  std::string small = add_link(site_.url("/small"));
  // Old values are written first to show that the task overwrites both of them.
  ASSERT_TRUE(db_->update_item_thumbnail(small, "old", "icon:old").ok());
  link_preview_task(events_, *db_, small, site_.url("/small"), quick());
  stored = item(small);
  ASSERT_TRUE(stored && stored->thumbnail_base64);
  EXPECT_EQ(stored->thumbnail_base64->rfind("icon:", 0), 0u);
  EXPECT_FALSE(stored->favicon_base64);

  auto events = events_.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "clipboard-item-thumbnail-updated");
  EXPECT_EQ(events[0].payload["id"], big);
  EXPECT_EQ(events[0].payload["thumbnail_base64"], *item(big)->thumbnail_base64);
  EXPECT_EQ(events[0].payload["favicon_base64"], *item(big)->favicon_base64);
  // The payload is compared as dumped text, so key order (id, thumbnail, favicon) and the explicit
  // null favicon both count.
  EXPECT_EQ(events[1].payload.dump(),
            nlohmann::ordered_json({{"id", small},
                                    {"thumbnail_base64", *stored->thumbnail_base64},
                                    {"favicon_base64", nullptr}})
                .dump());
}

TEST_F(LinkPreviewTaskTest, NoPreviewNoWriteNoEvent) {
  // /nothing has no route, so no preview is found: the old values stay and no event is sent.
  std::string id = add_link(site_.url("/nothing"));
  ASSERT_TRUE(db_->update_item_thumbnail(id, "old", "icon:old").ok());
  link_preview_task(events_, *db_, id, site_.url("/nothing"), quick());
  EXPECT_EQ(item(id)->thumbnail_base64, "old");
  EXPECT_EQ(item(id)->favicon_base64, "icon:old");
  EXPECT_TRUE(events_.events().empty());
}

TEST_F(LinkPreviewTaskTest, DeletedItemStillGetsItsEvent) {
  // "gone" is not in the database, yet the fetched preview is still announced under that id.
  link_preview_task(events_, *db_, "gone", site_.url("/small"), quick());
  ASSERT_EQ(events_.events().size(), 1u);
  EXPECT_EQ(events_.events()[0].payload["id"], "gone");
}

TEST_F(LinkPreviewTaskTest, FailedUpdateAndFailedEvent) {
  std::string id = add_link(site_.url("/small"));
  // Dropping the table makes the update fail, and a failed update logs an error and sends no
  // event.
  ASSERT_TRUE(
      db_->with_lock([](sql::Connection& c) { return c.exec("DROP TABLE clipboard_items"); }).ok());
  StderrLines err;
  link_preview_task(events_, *db_, id, site_.url("/small"), quick());
  auto lines = err.take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("[OG] DB update failed: Failed to update thumbnail: ", 0), 0u)
      << lines.back();
  EXPECT_TRUE(events_.events().empty());

  // A sink that throws: the task catches the error and logs its message instead of passing it on.
  struct ThrowingSink : platform::EventSink {
    void emit(std::string_view, const nlohmann::ordered_json&) override {
      throw std::runtime_error("window is gone");
    }
  } throwing;
  TempDir other;
  auto db = init_database_at(other.path() / "tandrell.db").value();
  StderrLines err2;
  link_preview_task(throwing, *db, "x", site_.url("/small"), quick());
  EXPECT_EQ(err2.take().back(), "[OG] event emit failed: window is gone");
}

TEST_F(LinkPreviewTaskTest, PoolRunsPreviewsSideBySide) {
  auto events = std::make_shared<RecordingEventSink>();
  PreviewPoolOptions options;
  options.workers = 2;
  options.fetch = quick();
  LinkPreviewPool pool(db_, events, options);
  std::string a = add_link(site_.url("/small"));
  std::string b = add_link(site_.url("/big"));
  pool.submit(a, site_.url("/small"));
  pool.submit(b, site_.url("/big"));
  ASSERT_TRUE(pool.wait_idle(30s));
  std::set<std::string> ids;
  for (const auto& e : events->events()) ids.insert(e.payload["id"].get<std::string>());
  EXPECT_EQ(ids, (std::set<std::string>{a, b}));
  EXPECT_TRUE(item(a)->thumbnail_base64);
  EXPECT_TRUE(item(b)->favicon_base64);
}

// 1000 links to a hanging page: four workers each hold one and the queue keeps 64, so at least
// 1000 − 64 − 4 = 932 are dropped. After release every link is either fetched or dropped, so pages
// plus dropped equals 1000 and pages stays at most 68.
TEST_F(LinkPreviewTaskTest, BurstOfLinksStaysBounded) {
  site_.hang("/hang");
  auto events = std::make_shared<RecordingEventSink>();
  PreviewPoolOptions options;
  options.workers = 4;
  options.queue_capacity = 64;
  options.fetch = quick();
  // A 60-second timeout keeps the hanging requests open until release_stalled.
  options.fetch.request_timeout = 60s;
  LinkPreviewPool pool(db_, events, options);

  StderrLines err;
  constexpr int kLinks = 1000;
  for (int i = 0; i < kLinks; ++i) pool.submit("id" + std::to_string(i), site_.url("/hang"));
  // Waits until all four workers are blocked in a request before counting.
  ASSERT_TRUE(site_.wait_for_requests(4, 30s));
  EXPECT_LE(pool.worker_count(), 4u);
  // Every worker holds one link; the queue holds the newest 64.
  EXPECT_GE(pool.dropped(), static_cast<size_t>(kLinks - 64 - 4));
  site_.release_stalled();
  ASSERT_TRUE(pool.wait_idle(60s));
  err.take();
  size_t pages = 0;
  for (const auto& line : site_.log()) pages += line == "GET /hang" ? 1 : 0;
  EXPECT_EQ(pages + pool.dropped(), static_cast<size_t>(kLinks));
  EXPECT_LE(pages, 64u + 4u);
}

// The pool is destroyed while two requests hang: no events follow, and the three queued links are
// never requested.
TEST_F(LinkPreviewTaskTest, ShutdownEndsRunningPreviews) {
  site_.hang("/hang");
  auto events = std::make_shared<RecordingEventSink>();
  PreviewPoolOptions options;
  options.workers = 2;
  options.fetch = quick();
  // Far beyond the test's own deadline: only the cancel ends these requests.
  options.fetch.request_timeout = 600s;
  StderrLines err;
  {
    LinkPreviewPool pool(db_, events, options);
    for (int i = 0; i < 5; ++i) pool.submit("id" + std::to_string(i), site_.url("/hang"));
    ASSERT_TRUE(site_.wait_for_requests(2, 30s));
  }
  // Drains the captured lines; their content is not checked.
  auto lines = err.take();
  EXPECT_TRUE(events->events().empty());
  EXPECT_EQ(site_.log().size(), 2u);
}

}  // namespace
}  // namespace tandrell::og
