// GTK and WebKit run on the main thread only. Other threads hand work over
// with post_to_main and, when they need the result, wait for it.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace tandrell::platform::gtk {

// Remembers the calling thread as the main thread (called by the platform).
void mark_main_thread();
bool on_main_thread();

// Queues `fn` on the default main context; it runs on the main thread.
void post_to_main(std::function<void()> fn);

// Runs `fn` on the main thread and waits for its result; on the main thread
// itself it runs at once. Nothing when the main loop did not answer in time
// (it has stopped, for instance).
template <class T>
std::optional<T> run_on_main(std::function<T()> fn,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  if (on_main_thread()) return fn();
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  post_to_main([promise, fn = std::move(fn)]() { promise->set_value(fn()); });
  if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return future.get();
}

}  // namespace tandrell::platform::gtk
