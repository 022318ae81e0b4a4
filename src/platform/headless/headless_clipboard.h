// A scripted clipboard for tests: the test sets what the "other program"
// offers and who it is, fires changes, and reads back what the program wrote.
// Writes replace the contents and, like on a real system, cause a change of
// origin Own for every running listener.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.h"

namespace tandrell::platform::headless {

class HeadlessClipboard final : public Clipboard {
 public:
  // --- what a test sets up ---
  // Replaces the contents with these targets (no change is fired).
  void set_contents(std::map<std::string, std::vector<std::uint8_t>> targets);
  // UTF8_STRING and text/plain;charset=utf-8 holding the text.
  void set_text(const std::string& text);
  // Adds or replaces one target of the current contents.
  void add_target(const std::string& target, const std::string& bytes);
  void clear();
  // An owner that never answers: every read times out.
  void set_unresponsive(bool unresponsive);
  void set_owner(std::optional<ClipboardOwnerProgram> owner);
  // The next write fails with this text (and changes nothing).
  void fail_next_write(std::string error);
  // Queues a change for the running listeners.
  void fire_change(ClipboardOrigin origin = ClipboardOrigin::Foreign);
  // Waits until every queued change has been handled; false after `timeout`.
  bool wait_until_idle(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // --- what a test reads ---
  std::map<std::string, std::vector<std::uint8_t>> contents() const;
  std::optional<std::string> target_text(const std::string& target) const;
  // Every target read since the last clear_reads(), in order.
  std::vector<std::string> reads() const;
  void clear_reads();
  int write_count() const;
  int owner_lookups() const;

  // --- Clipboard ---
  Result<std::vector<std::string>> targets(std::chrono::milliseconds timeout) override;
  Result<std::vector<std::uint8_t>> read(const std::string& target,
                                         std::chrono::milliseconds timeout) override;
  Status write(ClipboardOffer offer) override;
  std::optional<ClipboardOwnerProgram> owner_program(std::uint64_t owner = 0) override;
  std::unique_ptr<ClipboardListener> make_listener() override;

 private:
  class Listener;
  friend class Listener;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, std::vector<std::uint8_t>> contents_;
  bool unresponsive_ = false;
  std::optional<ClipboardOwnerProgram> owner_;
  std::optional<std::string> write_error_;
  std::vector<std::string> reads_;
  int writes_ = 0;
  int owner_lookups_ = 0;
  // Changes not yet taken by a listener, and how many are being handled.
  std::deque<ClipboardChange> pending_;
  int handling_ = 0;
  int listeners_ = 0;
};

}  // namespace tandrell::platform::headless
