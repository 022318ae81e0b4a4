#include "main/first_show.h"

#include <thread>

namespace tandrell::app {

std::shared_ptr<FirstShow> FirstShow::create(std::chrono::milliseconds deadline,
                                             std::chrono::milliseconds silent_limit) {
  return std::shared_ptr<FirstShow>(new FirstShow(deadline, silent_limit));
}

void FirstShow::show_once(std::unique_lock<std::mutex>& lock) {
  if (shown_ || !show_) return;
  shown_ = true;
  auto show = std::move(show_);
  lock.unlock();
  show();
}

FirstShow::Clock::time_point FirstShow::due() const {
  return started_at_ ? *started_at_ + deadline_ : armed_at_ + silent_limit_;
}

void FirstShow::arm(std::function<void()> show) {
  std::unique_lock lock(mutex_);
  if (shown_ || show_) return;
  show_ = std::move(show);
  armed_at_ = Clock::now();
  if (released_) {
    show_once(lock);
    return;
  }
  // Waits on its own thread so that neither set-up nor the event loop is
  // held; a release wakes it early and it ends, a page that starts wakes it
  // to wait for its own deadline instead.
  std::weak_ptr<FirstShow> weak = weak_from_this();
  std::thread([weak] {
    auto self = weak.lock();
    if (!self) return;
    std::unique_lock lock(self->mutex_);
    while (!self->shown_ && Clock::now() < self->due()) self->cv_.wait_until(lock, self->due());
    self->show_once(lock);
  }).detach();
}

void FirstShow::page_started() {
  std::lock_guard lock(mutex_);
  if (started_at_) return;
  started_at_ = Clock::now();
  cv_.notify_all();
}

void FirstShow::release() {
  std::unique_lock lock(mutex_);
  released_ = true;
  show_once(lock);
  cv_.notify_all();
}

}  // namespace tandrell::app
