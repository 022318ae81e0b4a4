/*
 * Keeps scripted clipboard contents, counters and a queue of pending changes behind one mutex and
 * one condition variable, which it shares with its listeners. Tests fill the contents and fire
 * changes, and the Clipboard methods record each read and apply each write. Each Listener's listen
 * loop takes changes off the shared queue one at a time and runs the callback without holding the
 * lock. A write queues an Own change only while a listener is running, and wait_until_idle waits
 * on the same condition variable.
 */
#include "platform/headless/headless_clipboard.h"

namespace tandrell::platform::headless {

class HeadlessClipboard::Listener final : public ClipboardListener {
 public:
  explicit Listener(HeadlessClipboard& board) : board_(board) {}

  // Blocks the calling thread until stop(). It counts itself in listeners_ first, so that write()
  // knows a change would be taken. Because pop_front runs under the lock, each queued change
  // reaches exactly one listener, even when several are running. The error callback is never
  // called.
  Status listen(ChangeCallback on_change, ErrorCallback /*on_error*/) override {
    std::unique_lock lock(board_.mutex_);
    ++board_.listeners_;
    for (;;) {
      // If stop() already ran before listen() started, the predicate is true at once and the loop
      // ends without taking any change.
      board_.cv_.wait(lock, [this] { return stopped_ || !board_.pending_.empty(); });
      if (stopped_) break;
      const ClipboardChange change = board_.pending_.front();
      board_.pending_.pop_front();
      // Keeps wait_until_idle from returning while the callback runs, even though the queue may
      // already be empty.
      ++board_.handling_;
      // Released for the callback so that it can call read(), write() and the other methods, which
      // all take the same mutex; holding it here would deadlock.
      lock.unlock();
      on_change(change);
      lock.lock();
      --board_.handling_;
      // Wakes wait_until_idle, which may now see an empty queue and handling_ back at zero.
      board_.cv_.notify_all();
    }
    --board_.listeners_;
    // Reset so that the same Listener can run listen() again after a stop.
    stopped_ = false;
    return ok_status();
  }

  void stop() override {
    {
      std::lock_guard lock(board_.mutex_);
      // Set under the mutex so a listen() between its predicate check and its sleep cannot miss
      // the flag.
      stopped_ = true;
    }
    board_.cv_.notify_all();
  }

 private:
  HeadlessClipboard& board_;
  bool stopped_ = false;  // guarded by board_.mutex_
};

void HeadlessClipboard::set_contents(std::map<std::string, std::vector<std::uint8_t>> targets) {
  std::lock_guard lock(mutex_);
  contents_ = std::move(targets);
}

void HeadlessClipboard::set_text(const std::string& text) {
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  // Uses the same pair of targets that write() fills for offer.text.
  set_contents({{"UTF8_STRING", bytes}, {"text/plain;charset=utf-8", bytes}});
}

void HeadlessClipboard::add_target(const std::string& target, const std::string& bytes) {
  std::lock_guard lock(mutex_);
  contents_[target] = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

void HeadlessClipboard::clear() {
  std::lock_guard lock(mutex_);
  contents_.clear();
}

void HeadlessClipboard::set_unresponsive(bool unresponsive) {
  std::lock_guard lock(mutex_);
  unresponsive_ = unresponsive;
}

void HeadlessClipboard::set_owner(std::optional<ClipboardOwnerProgram> owner) {
  std::lock_guard lock(mutex_);
  owner_ = std::move(owner);
}

void HeadlessClipboard::fail_next_write(std::string error) {
  std::lock_guard lock(mutex_);
  write_error_ = std::move(error);
}

void HeadlessClipboard::fire_change(ClipboardOrigin origin) {
  {
    std::lock_guard lock(mutex_);
    // Queued even when no listener runs; wait_until_idle then returns false until one takes it.
    pending_.push_back({origin});
  }
  cv_.notify_all();
}

bool HeadlessClipboard::wait_until_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Returns the predicate's value, so false means the timeout passed with changes still queued or
  // being handled.
  return cv_.wait_for(lock, timeout, [this] { return pending_.empty() && handling_ == 0; });
}

std::map<std::string, std::vector<std::uint8_t>> HeadlessClipboard::contents() const {
  std::lock_guard lock(mutex_);
  return contents_;
}

std::optional<std::string> HeadlessClipboard::target_text(const std::string& target) const {
  std::lock_guard lock(mutex_);
  auto it = contents_.find(target);
  if (it == contents_.end()) return std::nullopt;
  return std::string(it->second.begin(), it->second.end());
}

std::vector<std::string> HeadlessClipboard::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

void HeadlessClipboard::clear_reads() {
  std::lock_guard lock(mutex_);
  reads_.clear();
}

int HeadlessClipboard::write_count() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

int HeadlessClipboard::owner_lookups() const {
  std::lock_guard lock(mutex_);
  return owner_lookups_;
}

Result<std::vector<std::string>> HeadlessClipboard::targets(std::chrono::milliseconds) {
  std::lock_guard lock(mutex_);
  // Recorded before the checks, so failed attempts also appear in reads().
  reads_.push_back("TARGETS");
  if (unresponsive_) return make_error("the clipboard owner did not answer in time");
  // Empty contents are reported as having no owner, whatever set_owner was given.
  if (contents_.empty()) return make_error("the clipboard has no owner");
  std::vector<std::string> names;
  for (const auto& [name, bytes] : contents_) names.push_back(name);
  return names;
}

Result<std::vector<std::uint8_t>> HeadlessClipboard::read(const std::string& target,
                                                          std::chrono::milliseconds) {
  std::lock_guard lock(mutex_);
  reads_.push_back(target);
  if (unresponsive_) return make_error("the clipboard owner did not answer in time");
  auto it = contents_.find(target);
  if (it == contents_.end()) return make_error("target " + target + " is not offered");
  return it->second;
}

Status HeadlessClipboard::write(ClipboardOffer offer) {
  {
    std::lock_guard lock(mutex_);
    if (write_error_) {
      // One-shot: the error is consumed here, so the next write succeeds. This write leaves
      // contents_, writes_ and the queue untouched.
      auto error = std::move(*write_error_);
      write_error_.reset();
      return make_error(std::move(error));
    }
    contents_.clear();
    if (offer.text) {
      const std::vector<std::uint8_t> bytes(offer.text->begin(), offer.text->end());
      contents_["UTF8_STRING"] = bytes;
      contents_["text/plain;charset=utf-8"] = bytes;
    }
    // Formats are applied after the text, so a format named UTF8_STRING replaces the text bytes.
    for (auto& format : offer.formats) contents_[format.target] = std::move(format.bytes);
    ++writes_;
    // Without a running listener nothing is queued, so wait_until_idle is not held up by a change
    // nobody would take.
    if (listeners_ > 0) pending_.push_back({ClipboardOrigin::Own});
  }
  cv_.notify_all();
  return ok_status();
}

std::optional<ClipboardOwnerProgram> HeadlessClipboard::owner_program(std::uint64_t) {
  std::lock_guard lock(mutex_);
  ++owner_lookups_;
  return owner_;
}

std::unique_ptr<ClipboardListener> HeadlessClipboard::make_listener() {
  return std::make_unique<Listener>(*this);
}

}  // namespace tandrell::platform::headless
