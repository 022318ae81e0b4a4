/*
 * Runs link previews on worker threads fed from a mutex-guarded queue, stores each result in the
 * database and emits an event. submit pushes jobs and starts workers on demand. Workers take jobs
 * until stopping_ is set, and wait_idle and the destructor watch the same mutex, queue and
 * counters.
 */
#include "clipboard/og/link_preview_pool.h"

#include <exception>
#include <system_error>

#include "clipboard/images/image_codec.h"
#include "clipboard/og/og_fetcher.h"
#include "common/log.h"
#include "database/json_forms.h"

namespace tandrell::og {

void link_preview_task(platform::EventSink& events, Database& db, const std::string& id,
                       const std::string& url, const FetchOptions& options, const char* log_tag) {
  auto preview = fetch_link_preview(url, options);
  if (!preview) return;
  auto stored = db.update_item_thumbnail(id, preview->thumbnail, preview->favicon);
  if (!stored) {
    log_errf("{} DB update failed: {}", log_tag, stored.error());
    return;
  }
  // An emit failure is logged and swallowed, so it cannot escape into the worker loop after the
  // store has already succeeded.
  try {
    events.emit(kThumbnailUpdatedEvent,
                thumbnail_updated_payload(id, preview->thumbnail, preview->favicon));
  } catch (const std::exception& e) {
    log_errf("[OG] event emit failed: {}", e.what());
  }
}

LinkPreviewPool::LinkPreviewPool(std::shared_ptr<Database> db,
                                 std::shared_ptr<platform::EventSink> events,
                                 PreviewPoolOptions options)
    : db_(std::move(db)), events_(std::move(events)), options_(std::move(options)) {
  if (options_.workers == 0) options_.workers = 1;
  if (options_.queue_capacity == 0) options_.queue_capacity = 1;
  // Running fetches watch stopping_ through this pointer, which lets the destructor cut them
  // short; it points into this non-copyable object.
  options_.fetch.cancel = &stopping_;
}

LinkPreviewPool::~LinkPreviewPool() {
  {
    std::lock_guard lock(mutex_);
    // The flag is set under the mutex, so a worker between its predicate check and its wait cannot
    // miss the wake-up.
    stopping_ = true;
    queue_.clear();
  }
  work_ready_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void LinkPreviewPool::submit(std::string id, std::string url, PreviewRoad road) {
  std::unique_lock lock(mutex_);
  if (stopping_) return;
  if (queue_.size() >= options_.queue_capacity) {
    log_errf("[OG] Preview queue full, dropped {}", url_for_log(queue_.front().url));
    queue_.pop_front();
    ++dropped_;
  }
  queue_.push_back(Job{std::move(id), std::move(url), road});
  // Start another worker only when none is free to take the job.
  if (queue_.size() > idle_workers_ && workers_.size() < options_.workers) {
    try {
      workers_.emplace_back([this] { worker_loop(); });
    } catch (const std::system_error& e) {
      // The running workers take the job later; without any it stays queued
      // until a later submit manages to start one.
      log_errf("[OG] Failed to start a preview worker: {}", e.what());
    }
  }
  lock.unlock();
  work_ready_.notify_one();
}

void LinkPreviewPool::worker_loop() {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_workers_;
    work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_workers_;
    // Stopping is checked before a job is taken, so jobs still queued at shutdown are abandoned.
    if (stopping_) break;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    // running_ rises before the unlock, so wait_idle never sees an empty queue with nothing
    // running while this job is in hand.
    ++running_;
    lock.unlock();
    try {
      FetchOptions fetch = options_.fetch;
      const bool synced = job.road == PreviewRoad::Synced;
      // Each job gets its own copy of the fetch options. A synced link always loses local-host
      // permission; a copied link keeps the pool's setting.
      fetch.link_host_may_be_local = fetch.link_host_may_be_local && !synced;
      link_preview_task(*events_, *db_, job.id, job.url, fetch,
                        synced ? kSyncLogTag : kCaptureLogTag);
    } catch (const std::exception& e) {
      log_errf("[OG] Preview failed for {}: {}", url_for_log(job.url), e.what());
    } catch (...) {
      log_errf("[OG] Preview failed for {}", url_for_log(job.url));
    }
    lock.lock();
    --running_;
    if (running_ == 0 && queue_.empty()) idle_.notify_all();
  }
  lock.unlock();
  images::release_thread_resources();
}

bool LinkPreviewPool::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [this] { return running_ == 0 && queue_.empty(); });
}

std::size_t LinkPreviewPool::worker_count() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

}  // namespace tandrell::og
