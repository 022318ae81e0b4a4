// The start's first showing of the window waits for the page: a window mapped
// before the web view has drawn the strip shows an empty frame for as long as
// the web process takes to start (about a second, far longer on a busy
// machine). The page's ready signal comes once its first lists are in place;
// a page that never sends it still gets its window after the deadline, which
// counts from the first sign that the web process has taken the page in, not
// from set-up: how long the web process takes to start is no measure of a
// page that will not draw. Should no such sign ever come, the window shows
// after the silent limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tandrell::app {

class FirstShow : public std::enable_shared_from_this<FirstShow> {
 public:
  static constexpr std::chrono::milliseconds kDefaultDeadline{8000};
  static constexpr std::chrono::milliseconds kDefaultSilentLimit{60000};

  // `show` runs at most once, on the thread of `release` or on the
  // deadline's own thread.
  static std::shared_ptr<FirstShow> create(
      std::chrono::milliseconds deadline,
      std::chrono::milliseconds silent_limit = kDefaultSilentLimit);

  // The window to show, once set-up has placed it; the silent limit counts
  // from here.
  void arm(std::function<void()> show);

  // The web process has the page (its load committed): the deadline counts
  // from the first call, whether before or after `arm`.
  void page_started();

  // The page is ready: show now (once armed), or as soon as set-up arms.
  void release();

 private:
  using Clock = std::chrono::steady_clock;
  FirstShow(std::chrono::milliseconds deadline, std::chrono::milliseconds silent_limit)
      : deadline_(deadline), silent_limit_(silent_limit) {}
  void show_once(std::unique_lock<std::mutex>& lock);
  Clock::time_point due() const;

  std::chrono::milliseconds deadline_;
  std::chrono::milliseconds silent_limit_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::function<void()> show_;
  Clock::time_point armed_at_;
  std::optional<Clock::time_point> started_at_;
  bool released_ = false;
  bool shown_ = false;
};

}  // namespace tandrell::app
