// The desktop's store for the account's secrets (Secret Service on Linux):
// one entry per service and entry name, holding one text. Nothing here logs
// or looks into a secret; every copy this layer makes is wiped before its
// memory is released.
#pragma once

#include <string.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace tandrell::platform {

// Overwrites the text with zeros and empties it.
inline void wipe_secret(std::string& secret) {
  explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Nothing when there is no such entry. Any thread; may block on the store.
  virtual Result<std::optional<std::string>> read(std::string_view service,
                                                  std::string_view name) = 0;
  // Creates the entry or replaces its secret; a failure keeps the old one.
  virtual Status write(std::string_view service, std::string_view name,
                       std::string_view secret) = 0;
  // A missing entry is no error.
  virtual Status remove(std::string_view service, std::string_view name) = 0;
};

// Entries kept in memory, for unit tests; `fail_with` makes every call fail
// with that text, as a desktop without a Secret Service does.
class MemoryCredentialStore final : public CredentialStore {
 public:
  ~MemoryCredentialStore() override {
    for (auto& [key, secret] : entries_) wipe_secret(secret);
  }
  Result<std::optional<std::string>> read(std::string_view service,
                                          std::string_view name) override {
    std::lock_guard lock(mutex_);
    if (failure_) return make_error(*failure_);
    auto it = entries_.find(key(service, name));
    if (it == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Status write(std::string_view service, std::string_view name, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    if (failure_) return make_error(*failure_);
    std::string& slot = entries_[key(service, name)];
    wipe_secret(slot);
    slot.assign(secret);
    return ok_status();
  }
  Status remove(std::string_view service, std::string_view name) override {
    std::lock_guard lock(mutex_);
    if (failure_) return make_error(*failure_);
    if (auto it = entries_.find(key(service, name)); it != entries_.end()) {
      wipe_secret(it->second);
      entries_.erase(it);
    }
    return ok_status();
  }
  void fail_with(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
  }

 private:
  static std::pair<std::string, std::string> key(std::string_view service, std::string_view name) {
    return {std::string(service), std::string(name)};
  }
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  std::optional<std::string> failure_;
};

// The Secret Service on the session bus (libsecret), under a schema of our
// own; lives in the Linux platform's secret-service library.
std::shared_ptr<CredentialStore> make_secret_service_store();

}  // namespace tandrell::platform
