// One running instance per user: the first start holds the claim and listens;
// a later start hands its working folder and arguments to it and ends.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "common/result.h"

namespace tandrell::platform {

struct SecondInstanceMessage {
  // The arguments of the later start, the program path first.
  std::vector<std::string> args;
  std::string cwd;
};

using SecondInstanceHandler = std::function<void(SecondInstanceMessage message)>;

// Held by the running instance for its whole life.
class InstanceClaim {
 public:
  virtual ~InstanceClaim() = default;
  // Starts delivering hand-overs to `handler` (on a thread of the claim's
  // own); hand-overs that arrived earlier wait until then.
  virtual void serve(SecondInstanceHandler handler) = 0;
};

struct HandedOver {};

// Either this process is the running instance now, or it handed its message
// to the one that runs. A null claim: no other instance runs, but this one
// cannot listen for later starts (the reason went to standard error).
using ClaimOutcome = std::variant<std::unique_ptr<InstanceClaim>, HandedOver>;

// A lock file and a Unix socket named after `app_id` in `runtime_dir`. The
// socket is readable by its owner only and a peer of another user is turned
// away. The error: an instance runs but did not take the message.
Result<ClaimOutcome> claim_single_instance(const std::filesystem::path& runtime_dir,
                                           const std::string& app_id,
                                           const SecondInstanceMessage& message);

// $XDG_RUNTIME_DIR when it is an absolute folder that only this user can
// enter, else a private (0700) folder below the temporary folder.
Result<std::filesystem::path> user_runtime_dir();

// claim_single_instance in user_runtime_dir().
Result<ClaimOutcome> claim_user_single_instance(const std::string& app_id,
                                                const SecondInstanceMessage& message);

}  // namespace tandrell::platform
