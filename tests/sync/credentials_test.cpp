/*
 * Runs the shared credential cases over an in-memory store, then adds checks that need to look
 * inside the store: where entries land, and how store failures and a missing store come back as
 * prefixed errors. A second part drives the dispatcher with a store whose reads block until
 * answered. It shows that a waiting read holds back no unrelated command and that a later
 * credential write cannot overtake it.
 */
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "credential_fixture.h"
#include "sync/outbox.h"

namespace tandrell::testing {
namespace {

// Keeps its own pointer to the same memory store the dispatcher uses, so tests can read entries
// directly or inject failures.
class CredentialCommands : public CredentialTestBase {
 protected:
  std::shared_ptr<platform::CredentialStore> make_store() override {
    memory = std::make_shared<platform::MemoryCredentialStore>();
    return memory;
  }
  std::shared_ptr<platform::MemoryCredentialStore> memory;
};

// The shared cases file uses this macro as the fixture name of its TEST_F cases.
#define CREDENTIAL_FIXTURE CredentialCommands
#include "credential_cases.inc"
#undef CREDENTIAL_FIXTURE

TEST_F(CredentialCommands, EntriesLiveUnderTheApplicationsService) {
  put("store_refresh_token", "token", "t");
  EXPECT_EQ(memory->read("com.tandrell.app", "supabase_refresh_token").value(), "t");
  put("store_encryption_key", "keyBase64", "k");
  EXPECT_EQ(memory->read("com.tandrell.app", "encryption_key").value(), "k");
}

TEST_F(CredentialCommands, StoreFailuresCarryTheirPrefixes) {
  // From here on each store operation fails with this text, and each command prefixes it by the
  // kind of operation.
  memory->fail_with("no such interface");
  EXPECT_EQ(error_of(call("get_refresh_token")), "keychain get: no such interface");
  EXPECT_EQ(error_of(call("store_encryption_key", {{"keyBase64", "k"}})),
            "keychain store: no such interface");
  EXPECT_EQ(error_of(call("delete_encryption_key_from_keychain")),
            "keychain delete: no such interface");
}

TEST_F(CredentialCommands, WithoutAStoreEveryCommandFails) {
  state->credentials.reset();
  EXPECT_EQ(error_of(call("get_encryption_key_from_keychain")).rfind("keychain get: ", 0), 0u);
  EXPECT_EQ(error_of(call("store_refresh_token", {{"token", "t"}})).rfind("keychain store: ", 0),
            0u);
  EXPECT_EQ(error_of(call("delete_refresh_token")).rfind("keychain delete: ", 0), 0u);
  // Even without a store, a missing argument comes back as an argument error with no keychain
  // prefix, so argument checking takes precedence over the missing store.
  EXPECT_EQ(error_of(call("store_refresh_token")),
            "invalid args `token` for command `store_refresh_token`: command store_refresh_token "
            "missing required key token");
}

// --- a keyring that waits for its password ---------------------------------

// Reads wait until released, as a locked keyring's lookup waits for the user
// to answer its prompt; a forgotten release ends the wait after a while, so a
// faulty dispatcher fails the test instead of hanging it.
class PromptingStore final : public platform::CredentialStore {
 public:
  // Counts itself as waiting and wakes wait_until_prompting, then blocks for up to five seconds.
  // Once answer() has run, answered_ stays true, so this read and every later one pass straight to
  // the inner store.
  Result<std::optional<std::string>> read(std::string_view service,
                                          std::string_view name) override {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    const bool answered =
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return answered_; });
    --waiting_;
    if (!answered) return make_error("the prompt was never answered");
    // Released before the inner read, so answer() and wait_until_prompting are not held up by it.
    lock.unlock();
    return inner_.read(service, name);
  }
  Status write(std::string_view service, std::string_view name, std::string_view secret) override {
    return inner_.write(service, name, secret);
  }
  Status remove(std::string_view service, std::string_view name) override {
    return inner_.remove(service, name);
  }
  void answer() {
    std::lock_guard lock(mutex_);
    answered_ = true;
    changed_.notify_all();
  }
  // Returns false if no read has started blocking within 30 seconds.
  bool wait_until_prompting() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return waiting_ > 0; });
  }

 private:
  platform::MemoryCredentialStore inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool answered_ = false;
};

class CredentialLane : public IpcTest {};

TEST_F(CredentialLane, AWaitingKeyringHoldsNoOtherCommandAndKeepsTheCredentialOrder) {
  auto store = std::make_shared<PromptingStore>();
  state->credentials = store;
  ipc::CommandTable t;
  sync::register_credential_commands(t);
  sync::register_outbox_commands(t);
  use_table(std::move(t));

  auto read = send_async("get_refresh_token");
  ASSERT_TRUE(store->wait_until_prompting());
  // Sent only once the read is known to be blocked, so the read is first in the credential order.
  auto write = send_async("store_refresh_token", {{"token", "new"}});
  // Other commands answer while the prompt is up.
  auto due = call("dirty_queue_due_ops");
  ASSERT_TRUE(due.ok()) << error_of(due);
  EXPECT_EQ(*due, Json::array());
  EXPECT_FALSE(read->answered());
  EXPECT_FALSE(write->answered());

  store->answer();
  // The read came first: it sees the keyring as it was before the write.
  auto before = read->wait();
  ASSERT_TRUE(before.ok()) << error_of(before);
  EXPECT_TRUE(before->is_null());
  ASSERT_TRUE(write->wait().ok());
  EXPECT_EQ(call("get_refresh_token").value(), "new");
}

}  // namespace
}  // namespace tandrell::testing
