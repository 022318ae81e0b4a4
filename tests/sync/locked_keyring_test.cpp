// The credential commands against a gnome-keyring whose login collection is
// locked, on a private session bus. With no display its unlock prompt fails
// at once, as one the user dismisses: the keyring must then read as locked,
// not as empty, and a delete must not pass for done.
#include "credential_fixture.h"
#include "support/secret_service.h"
#include "sync/outbox.h"

namespace tandrell::testing {
namespace {

PrivateSessionBus* g_bus = nullptr;

class KeyringEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { g_bus = new PrivateSessionBus(/*with_keyring=*/true); }
  void TearDown() override {
    delete g_bus;
    g_bus = nullptr;
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new KeyringEnvironment);

class LockedKeyring : public CredentialTestBase {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_bus && g_bus->ok()) << (g_bus ? g_bus->failure() : "no bus");
    CredentialTestBase::SetUp();
  }
  std::shared_ptr<platform::CredentialStore> make_store() override {
    return platform::make_secret_service_store();
  }
};

TEST_F(LockedKeyring, ReadsAsLockedAndEveryChangeFailsWhileOtherCommandsGoOn) {
  put("store_refresh_token", "token", "kept-token");
  ASSERT_TRUE(g_bus->lock_keyring());
  ipc::CommandTable t;
  sync::register_credential_commands(t);
  sync::register_outbox_commands(t);
  use_table(std::move(t));

  struct Case {
    const char* command;
    Json args;
    const char* error;
  } cases[] = {
      {"get_refresh_token", Json::object(), "keychain get: the keyring is locked"},
      {"get_encryption_key_from_keychain", Json::object(), "keychain get: the keyring is locked"},
      {"delete_refresh_token", Json::object(), "keychain delete: the keyring is locked"},
      {"store_encryption_key", {{"keyBase64", "k"}}, "keychain store: "},
  };
  for (const auto& c : cases) {
    auto pending = send_async(c.command, c.args);
    auto other = call("dirty_queue_due_ops");
    EXPECT_TRUE(other.ok()) << error_of(other);
    auto r = pending->wait();
    EXPECT_EQ(error_of(r).rfind(c.error, 0), 0u) << c.command << ": " << error_of(r);
  }
}

}  // namespace
}  // namespace tandrell::testing
