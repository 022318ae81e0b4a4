// Typing into whatever application has the keyboard focus: the paste shortcut
// after a copy back. Best effort: nothing is reported, as with any injected
// input the target may ignore.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tandrell::platform {

class KeyInput {
 public:
  virtual ~KeyInput() = default;
  // Ctrl down, V down, V up, Ctrl up. Modifiers the user still holds (Alt
  // after Alt+digit, Shift) are released first, so the target sees Ctrl+V.
  // Called right after our window hid; waits (half a second at most) for the
  // focus to reach the application the keys are for.
  virtual void send_paste() = 0;
};

// Keeps the sequences it was asked for, for tests and for headless runs.
class RecordingKeyInput final : public KeyInput {
 public:
  void send_paste() override {
    std::lock_guard lock(mutex_);
    events_.push_back("ctrl+v");
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// XTest on a connection of its own to $DISPLAY; null when there is no display.
std::shared_ptr<KeyInput> make_xtest_key_input();

}  // namespace tandrell::platform
