// One running program per history: the first start on a history holds the
// claim and listens; a later start on the same history hands its working
// folder and arguments to it and ends. The claim lives beside the history,
// so a later start finds it whatever its own environment (another runtime
// folder or none, another display).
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
  // own); hand-overs that arrived earlier wait until then. A claim that
  // could not listen (the reason went to standard error) delivers none, but
  // still keeps every later start from running beside it.
  virtual void serve(SecondInstanceHandler handler) = 0;
};

struct HandedOver {};

// Either this process is the running instance now, or it handed its message
// to the one that runs. A null claim: whether another instance runs could not
// be told (the reason went to standard error), so this one must not remove
// what another might be using.
using ClaimOutcome = std::variant<std::unique_ptr<InstanceClaim>, HandedOver>;

// A lock file "<name>.lock" and a Unix socket "<name>.sock" in `folder` (made
// 0700 when missing; a link in its place is refused): the socket is reached
// through the open folder, so any folder path fits, is readable by its owner
// only, and a peer of another user is turned away. The error: an instance
// runs but could not be reached or did not take the message.
Result<ClaimOutcome> claim_single_instance(const std::filesystem::path& folder,
                                           const std::string& name,
                                           const SecondInstanceMessage& message);

}  // namespace tandrell::platform
