#include <chrono>
#include <set>

#include "../clipboard/og/og_test_site.h"
#include "clipboard/og/link_preview_pool.h"
#include "sync_fixture.h"

namespace tandrell::testing {
namespace {

using namespace std::chrono_literals;

class LinkThumbnail : public SyncCommandTest {
 protected:
  void SetUp() override {
    SyncCommandTest::SetUp();
    // The page's preview picture is a relative path served by the same site, and /hang stalls
    // until it is released.
    site.page("/page", R"(<meta property="og:image" content="/small.png">)");
    site.file("/small.png", png_picture(64, 64));
    site.hang("/hang");
  }
  void use_pool(unsigned workers, std::chrono::milliseconds timeout = 5000ms) {
    og::PreviewPoolOptions options;
    options.workers = workers;
    options.queue_capacity = 64;
    options.fetch.request_timeout = timeout;
    // 127.0.0.1 stands in for the internet; every other address keeps the
    // real rule, so 127.0.0.2 is this machine.
    options.fetch.is_public = [](const sockaddr* a) {
      return og::address_text(a) == "127.0.0.1" || og::is_public_address(a);
    };
    // The pool is handed to the state so that commands reach it, while the fixture keeps its own
    // pointer for waiting and counting.
    pool = std::make_shared<og::LinkPreviewPool>(state->db, state->events, options);
    state->link_previews = pool;
  }
  std::vector<platform::RecordingEventSink::Event> events() {
    return static_cast<platform::RecordingEventSink&>(*state->events).events();
  }
  // Drops the state's reference first, then the fixture's.
  void TearDown() override {
    state->link_previews.reset();
    pool.reset();
  }

  TestSite site;
  std::shared_ptr<og::LinkPreviewPool> pool;
};

TEST_F(LinkThumbnail, RepliesAtOnceThenStoresAndAnnouncesThePreview) {
  use_pool(2);
  ClipboardItem link = add_text(site.url("/page"));
  // Old values are stored first so the test shows that the fetch replaces them.
  ASSERT_TRUE(state->db->update_item_thumbnail(link.id, "old", "icon:old").ok());
  Json reply = send("fetch_link_thumbnail", {{"id", link.id}, {"url", site.url("/page")}});
  // The reply is null before any fetch happens; fetching runs on the pool's workers.
  EXPECT_TRUE(reply.is_null());
  ASSERT_TRUE(pool->wait_idle(30s));

  auto item = stored(link.id);
  ASSERT_TRUE(item && item->thumbnail_base64);
  // The new thumbnail carries the "icon:" prefix, and the favicon comes back empty.
  EXPECT_EQ(item->thumbnail_base64->rfind("icon:", 0), 0u);
  EXPECT_FALSE(item->favicon_base64);
  auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "clipboard-item-thumbnail-updated");
  EXPECT_EQ(sent[0].payload.dump(), Json({{"id", link.id},
                                          {"thumbnail_base64", *item->thumbnail_base64},
                                          {"favicon_base64", nullptr}})
                                        .dump());

  // A page without a preview: nothing stored, no event. A deleted item
  // still gets its event.
  send("fetch_link_thumbnail", {{"id", link.id}, {"url", site.url("/nothing")}});
  // No item with this id exists, yet its event is still sent; the /nothing call sends none, which
  // leaves two events in all.
  send("fetch_link_thumbnail", {{"id", "deleted"}, {"url", site.url("/page")}});
  ASSERT_TRUE(pool->wait_idle(30s));
  sent = events();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].payload["id"], "deleted");
  EXPECT_EQ(stored(link.id)->thumbnail_base64, item->thumbnail_base64);
}

TEST_F(LinkThumbnail, ManyCallsAtOnceShareTheBoundedWorkers) {
  use_pool(3, 60s);
  // Forty stalled calls plus forty page calls make eighty, more than the queue's sixty-four
  // places.
  constexpr int kCalls = 40;
  // Every page stalls until released: the calls pile up behind the workers
  // instead of each taking a thread of its own.
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_TRUE(send("fetch_link_thumbnail",
                     {{"id", "hang" + std::to_string(i)}, {"url", site.url("/hang")}})
                    .is_null());
  }
  // Only three requests reach the site at once, one per worker.
  ASSERT_TRUE(site.wait_for_requests(3, 30s));
  EXPECT_EQ(pool->worker_count(), 3u);
  for (int i = 0; i < kCalls; ++i) {
    send("fetch_link_thumbnail", {{"id", "p" + std::to_string(i)}, {"url", site.url("/page")}});
  }
  site.release_stalled();
  ASSERT_TRUE(pool->wait_idle(120s));
  EXPECT_EQ(pool->worker_count(), 3u);
  std::set<std::string> announced;
  for (const auto& e : events()) announced.insert(e.payload["id"].get<std::string>());
  // The queue keeps the newest calls: every page call is among them.
  for (int i = 0; i < kCalls; ++i) EXPECT_TRUE(announced.count("p" + std::to_string(i))) << i;
}

TEST_F(LinkThumbnail, AFailedStoreWritesOneSyncLineAndNoEvent) {
  use_pool(1);
  // Dropping the items table makes the thumbnail update fail.
  ASSERT_TRUE(
      state->db->with_lock([](sql::Connection& c) { return c.exec("DROP TABLE clipboard_items"); })
          .ok());
  StderrLines err;
  send("fetch_link_thumbnail", {{"id", "x"}, {"url", site.url("/page")}});
  ASSERT_TRUE(pool->wait_idle(30s));
  int failures = 0;
  for (const auto& line : err.take()) {
    // The failure is logged exactly once, with this prefix.
    if (line.rfind("[Sync/OG] DB update failed: Failed to update thumbnail: ", 0) == 0) ++failures;
  }
  EXPECT_EQ(failures, 1);
  EXPECT_TRUE(events().empty());
}

// A peer's record chooses the link: its host gets the public-address rule like
// every page, picture and redirect, while the user's own copy of the same link
// may name this machine (an intranet page).
TEST_F(LinkThumbnail, ASyncedLinkNeverReachesANonPublicHost) {
  use_pool(1);
  TestSite local("127.0.0.2");
  local.page("/page", R"(<meta property="og:image" content="/small.png">)");
  local.file("/small.png", png_picture(64, 64));
  site.redirect("/to-local", local.url("/page"));
  ClipboardItem link = add_text(local.url("/page"));

  StderrLines err;
  send("fetch_link_thumbnail", {{"id", link.id}, {"url", local.url("/page")}});
  // Reaching it directly and through a redirect from the allowed site are both refused. That gives
  // at least two refusal lines, and the local site logs no request.
  send("fetch_link_thumbnail", {{"id", link.id}, {"url", site.url("/to-local")}});
  ASSERT_TRUE(pool->wait_idle(30s));
  EXPECT_TRUE(local.log().empty());
  EXPECT_FALSE(stored(link.id)->thumbnail_base64);
  EXPECT_TRUE(events().empty());
  const std::string refused = "refused to connect to the non-public address 127.0.0.2";
  int refusals = 0;
  for (const auto& line : err.take()) refusals += line.find(refused) != std::string::npos;
  EXPECT_GE(refusals, 2);

  // The same link submitted as the user's own copy is fetched.
  pool->submit(link.id, local.url("/page"), og::PreviewRoad::Copied);
  ASSERT_TRUE(pool->wait_idle(30s));
  EXPECT_FALSE(local.log().empty());
  EXPECT_TRUE(stored(link.id)->thumbnail_base64);
}

TEST_F(LinkThumbnail, WithoutWorkersTheCallStillReplies) {
  EXPECT_TRUE(send("fetch_link_thumbnail", {{"id", "x"}, {"url", site.url("/page")}}).is_null());
  // A missing id fails the argument check.
  EXPECT_EQ(error_of(call("fetch_link_thumbnail", Json::object())).rfind("invalid args `id`", 0),
            0u);
}

}  // namespace
}  // namespace tandrell::testing
