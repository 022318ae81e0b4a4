#include "clipboard/capture/clipboard_monitor.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "clipboard/capture/change_handler.h"
#include "clipboard/images/image_codec.h"
#include "clipboard/og/link_preview_pool.h"
#include "common/log.h"

namespace tandrell {
namespace {

// The one watcher of the process, as the thread that stops it at quit sees it.
struct MonitorRun {
  std::mutex mutex;
  std::condition_variable ended;
  // Set while the listener listens; stop() may be called on it meanwhile.
  platform::ClipboardListener* listener = nullptr;
  bool stop_requested = false;
  bool finished = false;
  std::shared_ptr<CaptureBacklog> backlog = std::make_shared<CaptureBacklog>();
};

// Filled once by the first successful start and never emptied, so the
// watcher is started at most once per process.
std::mutex g_monitor_mutex;
std::optional<std::thread::id> g_monitor_handle;
std::shared_ptr<MonitorRun> g_run;

// A store under way when the time to quit runs out gets this much longer
// before the process ends without it.
constexpr std::chrono::milliseconds kLastStoreGrace{500};

void run_monitor_thread(std::shared_ptr<platform::AppHandle> app, std::shared_ptr<Database> db,
                        std::shared_ptr<og::LinkPreviewPool> previews,
                        std::shared_ptr<MonitorRun> run) {
  struct Finished {
    MonitorRun& run;
    ~Finished() {
      std::lock_guard lock(run.mutex);
      run.finished = true;
      run.ended.notify_all();
    }
  } finished{*run};
  try {
    auto board = platform::system_clipboard();
    if (!board) {
      log_err("Clipboard monitor stopped with error: no clipboard on this platform");
      return;
    }
    auto monitor = new_clipboard_monitor(std::move(app), std::move(db), std::move(previews));
    if (!monitor) {
      log_err("Failed to initialize file storage: " + monitor.error());
      return;
    }
    monitor->backlog = run->backlog;
    auto listener = board->make_listener();
    {
      std::lock_guard lock(run->mutex);
      if (run->stop_requested) return;
      run->listener = listener.get();
    }
    // Declared after the listener: nobody can stop it once it is gone.
    struct Unregister {
      MonitorRun& run;
      ~Unregister() {
        std::lock_guard lock(run.mutex);
        run.listener = nullptr;
      }
    } unregister{*run};
    if (auto st = run_clipboard_listener(*monitor, *listener); !st) {
      log_err("Clipboard monitor stopped with error: " + st.error());
    }
  } catch (const std::exception& e) {
    log_err(std::string("Clipboard monitor stopped with error: ") + e.what());
  } catch (...) {
    log_err("Clipboard monitor stopped with error: unknown failure");
  }
}

}  // namespace

Status start_clipboard_monitor(std::shared_ptr<platform::AppHandle> app,
                               std::shared_ptr<Database> db,
                               std::shared_ptr<og::LinkPreviewPool> previews) {
  std::lock_guard lock(g_monitor_mutex);
  if (g_monitor_handle) return ok_status();
  try {
    auto run = std::make_shared<MonitorRun>();
    std::thread watcher(run_monitor_thread, std::move(app), std::move(db), std::move(previews),
                        run);
    g_monitor_handle = watcher.get_id();
    g_run = std::move(run);
    // Never joined: the watcher runs until the process ends, or until quit
    // stops it and waits for it with a time limit.
    watcher.detach();
  } catch (const std::system_error& e) {
    return make_error(std::string("Failed to start the watcher thread: ") + e.what());
  }
  return ok_status();
}

std::size_t stop_clipboard_monitor(std::chrono::milliseconds limit) {
  std::shared_ptr<MonitorRun> run;
  {
    std::lock_guard lock(g_monitor_mutex);
    run = g_run;
  }
  if (!run) return 0;
  const auto until = std::chrono::steady_clock::now() + limit;
  // Never 0, which means "no limit".
  run->backlog->store_until.store(std::max<std::int64_t>(1, until.time_since_epoch().count()));
  std::unique_lock lock(run->mutex);
  run->stop_requested = true;
  if (run->listener != nullptr) run->listener->stop();
  if (!run->ended.wait_until(lock, until + kLastStoreGrace, [&] { return run->finished; })) {
    const std::size_t left = run->backlog->waiting.load();
    log_errf(
        "Clipboard monitor: {} clipboard changes read before quitting were not stored: the time "
        "to store them ran out",
        left);
    return left;
  }
  return run->backlog->dropped.load();
}

std::size_t clipboard_changes_waiting() {
  std::shared_ptr<MonitorRun> run;
  {
    std::lock_guard lock(g_monitor_mutex);
    run = g_run;
  }
  return run ? run->backlog->waiting.load() : 0;
}

Result<ClipboardMonitor> new_clipboard_monitor(std::shared_ptr<platform::AppHandle> app,
                                               std::shared_ptr<Database> db,
                                               std::shared_ptr<og::LinkPreviewPool> previews) {
  if (!db) return make_error("no history to store captures in");
  auto storage = new_file_storage(*db);
  if (!storage) return make_error(storage.error());
  // The pool shares the application's event sink and keeps the application alive with it.
  std::shared_ptr<platform::EventSink> events(app, app ? &app->events() : nullptr);
  if (!previews && events) previews = std::make_shared<og::LinkPreviewPool>(db, events);
  ClipboardMonitor monitor{std::move(app), std::move(*storage), std::move(db), {}};
  monitor.start_link_preview = [previews](std::string id, std::string url) {
    if (previews) previews->submit(std::move(id), std::move(url));
  };
  return monitor;
}

namespace {

// Stores the changes the watcher has read, one at a time and in order, on a
// thread of its own: enriching a large copy (rich text, pictures) takes far
// longer than reading it, and the watcher must be free to read the next copy
// while the owner still offers it.
class CaptureWorker {
 public:
  explicit CaptureWorker(ClipboardMonitor& monitor)
      : monitor_(monitor), thread_([this] { run(); }) {}
  ~CaptureWorker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  CaptureWorker(const CaptureWorker&) = delete;
  CaptureWorker& operator=(const CaptureWorker&) = delete;

  // Waits only while the backlog is full, so a flood of copies cannot pile
  // up without bound in memory.
  void submit(ReadChange change) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] {
      return pending_.empty() || (pending_.size() < kMaxPendingChanges &&
                                  pending_bytes_ + change.bytes <= kMaxPendingBytes);
    });
    pending_bytes_ += change.bytes;
    pending_.push_back(std::move(change));
    backlog().waiting.fetch_add(1);
    wake_.notify_one();
  }

 private:
  static constexpr std::size_t kMaxPendingChanges = 64;
  static constexpr std::size_t kMaxPendingBytes = 256u << 20;
  // After a change this large, freed memory goes back to the system rather
  // than staying with the allocator for good.
  static constexpr std::size_t kTrimAfterBytes = 4u << 20;

  CaptureBacklog& backlog() { return *monitor_.backlog; }

  // Quitting, and the time to store what is left has run out.
  bool out_of_time() {
    const std::int64_t until = backlog().store_until.load();
    return until != 0 && std::chrono::steady_clock::now().time_since_epoch().count() >= until;
  }

  void run() {
    std::size_t stored_at_quit = 0;
    for (;;) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
      if (!pending_.empty() && out_of_time()) {
        backlog().dropped.fetch_add(pending_.size());
        backlog().waiting.fetch_sub(pending_.size());
        pending_.clear();
        pending_bytes_ = 0;
        room_.notify_all();
        continue;
      }
      if (pending_.empty()) break;  // stopping, and everything stored
      const bool quitting = backlog().store_until.load() != 0;
      ReadChange change = std::move(pending_.front());
      pending_.pop_front();
      lock.unlock();
      const std::size_t bytes = change.bytes;
      // One broken change must not end the capture.
      try {
        store_clipboard_change(monitor_, std::move(change));
      } catch (const std::exception& e) {
        log_err(std::string("Clipboard monitor error: ") + e.what());
      } catch (...) {
        log_err("Clipboard monitor error: unknown failure in the change handler");
      }
      if (bytes >= kTrimAfterBytes) malloc_trim(0);
      if (quitting) ++stored_at_quit;
      lock.lock();
      pending_bytes_ -= bytes;
      backlog().waiting.fetch_sub(1);
      room_.notify_all();
    }
    if (stored_at_quit > 0) {
      log_outf("Clipboard monitor: stored the {} clipboard changes still waiting at quit",
               stored_at_quit);
    }
    if (const std::size_t dropped = backlog().dropped.load(); dropped > 0) {
      log_errf(
          "Clipboard monitor: {} clipboard changes read before quitting were not stored: the time "
          "to store them ran out",
          dropped);
    }
    images::release_thread_resources();
  }

  ClipboardMonitor& monitor_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable room_;
  std::deque<ReadChange> pending_;
  std::size_t pending_bytes_ = 0;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once everything above exists
};

// Looks up the owner of each change on a thread of its own, beside the
// watcher's reads: asking the X server and /proc about the owner took as long
// as reading the copy, and under load a watcher that waited for both fell
// behind a burst of copies. The lookup names the change's own owner, so it
// stays right when another program has taken the clipboard since.
class OwnerLookups {
 public:
  OwnerLookups() : thread_([this] { run(); }) {}
  ~OwnerLookups() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  OwnerLookups(const OwnerLookups&) = delete;
  OwnerLookups& operator=(const OwnerLookups&) = delete;

  std::shared_future<SourceApp> ask(std::uint64_t owner) {
    std::promise<SourceApp> answer;
    std::shared_future<SourceApp> result = answer.get_future().share();
    std::unique_lock lock(mutex_);
    if (pending_.size() >= kMaxPending) {
      // Far behind: the owners asked about are long gone anyway.
      lock.unlock();
      answer.set_value({});
      return result;
    }
    pending_.emplace_back(owner, std::move(answer));
    wake_.notify_one();
    return result;
  }

 private:
  static constexpr std::size_t kMaxPending = 64;

  void run() {
    for (;;) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
      if (pending_.empty()) break;
      auto [owner, answer] = std::move(pending_.front());
      pending_.pop_front();
      lock.unlock();
      try {
        answer.set_value(detect_source_app(owner));
      } catch (...) {
        answer.set_value({});
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<std::uint64_t, std::promise<SourceApp>>> pending_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace

Status run_clipboard_listener(ClipboardMonitor& monitor, platform::ClipboardListener& listener) {
  // Declared before the worker, so the worker (which may wait on a lookup)
  // ends first.
  OwnerLookups lookups;
  CaptureWorker worker(monitor);
  return listener.listen(
      [&worker, &lookups](platform::ClipboardChange change) {
        // One broken change must not end the watcher.
        try {
          std::shared_future<SourceApp> owner;
          if (change.owner != 0 && change.origin != platform::ClipboardOrigin::Own) {
            owner = lookups.ask(change.owner);
          }
          if (auto read = read_clipboard_change(change, owner)) worker.submit(std::move(*read));
        } catch (const std::exception& e) {
          log_err(std::string("Clipboard monitor error: ") + e.what());
        } catch (...) {
          log_err("Clipboard monitor error: unknown failure in the change handler");
        }
      },
      [](const std::string& error) { log_err("Clipboard monitor error: " + error); });
}

}  // namespace tandrell
