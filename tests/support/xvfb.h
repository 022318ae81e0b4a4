// A private X server for tests that need a display: Xvfb on a free display
// number, DISPLAY pointed at it for the test's lifetime, stopped by PID.
#pragma once

#include <sys/types.h>

#include <string>

namespace tandrell::testing {

class Xvfb {
 public:
  // 1920x1080x24 unless told otherwise; waits until the server accepts clients.
  explicit Xvfb(const std::string& screen = "1920x1080x24");
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return pid_ > 0 && ready_; }
  const std::string& display() const { return display_; }  // ":123"

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  std::string display_;
  std::string previous_display_;
  bool had_display_ = false;
};

// Runs a shell command with DISPLAY set; returns its standard output.
std::string run_output(const std::string& command);

}  // namespace tandrell::testing
