// The start's first showing of the window waits for the page: a window mapped
// before the web view has drawn the strip shows an empty frame for as long as
// the web process takes to start (about a second). The page's ready signal
// comes once its first lists are in place; a page that never sends it still
// gets its window after the deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace tandrell::app {

class FirstShow : public std::enable_shared_from_this<FirstShow> {
 public:
  static constexpr std::chrono::milliseconds kDefaultDeadline{8000};

  // `show` runs at most once, on the thread of `release` or on the
  // deadline's own thread.
  static std::shared_ptr<FirstShow> create(std::chrono::milliseconds deadline);

  // The window to show, once set-up has placed it; the deadline counts from here.
  void arm(std::function<void()> show);

  // The page is ready: show now (once armed), or as soon as set-up arms.
  void release();

 private:
  explicit FirstShow(std::chrono::milliseconds deadline) : deadline_(deadline) {}
  void show_once(std::unique_lock<std::mutex>& lock);

  std::chrono::milliseconds deadline_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::function<void()> show_;
  bool released_ = false;
  bool shown_ = false;
};

}  // namespace tandrell::app
