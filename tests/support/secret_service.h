// A private session bus for credential-store tests: dbus-daemon with a
// configuration of our own (no service activation, so nothing starts that
// the test did not start) and, when asked, gnome-keyring-daemon with an
// unlocked login keyring in a home folder of its own. The bus address is put
// into the process's environment before any D-Bus use; both daemons are
// stopped by PID.
#pragma once

#include <sys/types.h>

#include <string>

#include "support/test_env.h"

namespace tandrell::testing {

class PrivateSessionBus {
 public:
  // with_keyring: also start the Secret Service and wait until it stores.
  explicit PrivateSessionBus(bool with_keyring);
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  bool ok() const { return ready_; }
  // Locks the default collection, as the desktop does on a timeout or at the
  // screen lock. Without a display nobody can unlock it again: its prompt
  // fails at once, as one the user dismisses.
  bool lock_keyring();
  const std::string& address() const { return address_; }
  const std::string& failure() const { return failure_; }

 private:
  TempDir home_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
  std::string address_;
  std::string failure_;
  bool ready_ = false;
};

}  // namespace tandrell::testing
