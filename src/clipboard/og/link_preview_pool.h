// The background side of link previews: a fixed set of worker threads and a
// bounded queue, so a burst of copied links can neither exhaust threads nor
// memory. Each preview is stored on its item and announced to the web UI.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/og/preview_http.h"
#include "database/database.h"
#include "platform/event_sink.h"

namespace tandrell::og {

inline constexpr const char* kThumbnailUpdatedEvent = "clipboard-item-thumbnail-updated";

// Log tags of the two roads to a preview: a copied link, and an item that
// sync brought in.
inline constexpr const char* kCaptureLogTag = "[OG]";
inline constexpr const char* kSyncLogTag = "[Sync/OG]";

// Where the previewed link came from. Only the user's own copy may name a
// host of this machine or its network; a synced one is another device's
// choice and gets the public-address rule throughout.
enum class PreviewRoad { Copied, Synced };

// Fetches the preview of `url`, stores it on item `id` and sends
// "clipboard-item-thumbnail-updated". Blocking; without a preview nothing is
// stored or sent. An item deleted meanwhile still gets its event. A failed
// store writes "<log_tag> DB update failed: " and the error.
void link_preview_task(platform::EventSink& events, Database& db, const std::string& id,
                       const std::string& url, const FetchOptions& options = {},
                       const char* log_tag = kCaptureLogTag);

struct PreviewPoolOptions {
  unsigned workers = 4;
  std::size_t queue_capacity = 64;
  FetchOptions fetch;
};

class LinkPreviewPool {
 public:
  LinkPreviewPool(std::shared_ptr<Database> db, std::shared_ptr<platform::EventSink> events,
                  PreviewPoolOptions options = {});
  // Drops waiting previews, ends running ones at their next network step and
  // joins the workers.
  ~LinkPreviewPool();
  LinkPreviewPool(const LinkPreviewPool&) = delete;
  LinkPreviewPool& operator=(const LinkPreviewPool&) = delete;

  // Queues a preview for item `id` and returns at once. With the queue full
  // the oldest waiting preview gives way: the newest copies matter most.
  void submit(std::string id, std::string url, PreviewRoad road = PreviewRoad::Copied);

  // Until no preview waits or runs, or the timeout; true when idle.
  bool wait_idle(std::chrono::milliseconds timeout);

  std::size_t dropped() const { return dropped_.load(); }
  // Workers started so far (they start on demand, up to the configured number).
  std::size_t worker_count() const;

 private:
  struct Job {
    std::string id;
    std::string url;
    PreviewRoad road;
  };
  void worker_loop();

  std::shared_ptr<Database> db_;
  std::shared_ptr<platform::EventSink> events_;
  PreviewPoolOptions options_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> dropped_{0};

  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable idle_;
  std::deque<Job> queue_;
  std::size_t running_ = 0;
  std::size_t idle_workers_ = 0;
  std::vector<std::thread> workers_;
};

}  // namespace tandrell::og
