#include "main/first_show.h"

#include <thread>

namespace tandrell::app {

std::shared_ptr<FirstShow> FirstShow::create(std::chrono::milliseconds deadline) {
  return std::shared_ptr<FirstShow>(new FirstShow(deadline));
}

void FirstShow::show_once(std::unique_lock<std::mutex>& lock) {
  if (shown_ || !show_) return;
  shown_ = true;
  auto show = std::move(show_);
  lock.unlock();
  show();
}

void FirstShow::arm(std::function<void()> show) {
  std::unique_lock lock(mutex_);
  if (shown_ || show_) return;
  show_ = std::move(show);
  if (released_) {
    show_once(lock);
    return;
  }
  // Waits on its own thread so that neither set-up nor the event loop is
  // held; a release wakes it early and it ends.
  std::weak_ptr<FirstShow> weak = weak_from_this();
  const auto until = std::chrono::steady_clock::now() + deadline_;
  std::thread([weak, until] {
    auto self = weak.lock();
    if (!self) return;
    std::unique_lock lock(self->mutex_);
    self->cv_.wait_until(lock, until, [&] { return self->shown_; });
    self->show_once(lock);
  }).detach();
}

void FirstShow::release() {
  std::unique_lock lock(mutex_);
  released_ = true;
  show_once(lock);
  cv_.notify_all();
}

}  // namespace tandrell::app
