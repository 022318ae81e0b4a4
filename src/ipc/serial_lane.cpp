#include "ipc/serial_lane.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/log.h"

namespace tandrell::ipc {
namespace {

// Shared by the lane's handles and its thread, so either may go first.
struct Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> tasks;
  bool running = false;
  bool closed = false;
};

void drain(const std::shared_ptr<Queue>& q) {
  std::unique_lock lock(q->mutex);
  for (;;) {
    q->ready.wait(lock, [&] { return q->closed || !q->tasks.empty(); });
    if (q->tasks.empty()) {
      q->running = false;
      return;
    }
    auto task = std::move(q->tasks.front());
    q->tasks.pop_front();
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      log_errf("[ipc] lane task failed: {}", e.what());
    } catch (...) {
      log_err("[ipc] lane task failed");
    }
    lock.lock();
  }
}

// Closes the queue when the last copy of the lane is dropped.
struct Handle {
  std::shared_ptr<Queue> queue = std::make_shared<Queue>();
  ~Handle() {
    {
      std::lock_guard lock(queue->mutex);
      queue->closed = true;
    }
    queue->ready.notify_all();
  }
  void post(std::function<void()> task) {
    std::unique_lock lock(queue->mutex);
    queue->tasks.push_back(std::move(task));
    if (queue->running) {
      lock.unlock();
      queue->ready.notify_one();
      return;
    }
    try {
      std::thread([q = queue] { drain(q); }).detach();
      queue->running = true;
    } catch (const std::system_error& e) {
      // No thread to be had: the task runs here rather than never.
      log_errf("[ipc] Failed to start a lane thread: {}", e.what());
      auto task = std::move(queue->tasks.back());
      queue->tasks.pop_back();
      lock.unlock();
      task();
    }
  }
};

}  // namespace

TaskSpawner make_serial_lane() {
  auto handle = std::make_shared<Handle>();
  return [handle](std::function<void()> task) { handle->post(std::move(task)); };
}

}  // namespace tandrell::ipc
