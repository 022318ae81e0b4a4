#include "credential_fixture.h"

namespace tandrell::testing {
namespace {

class CredentialCommands : public CredentialTestBase {
 protected:
  std::shared_ptr<platform::CredentialStore> make_store() override {
    memory = std::make_shared<platform::MemoryCredentialStore>();
    return memory;
  }
  std::shared_ptr<platform::MemoryCredentialStore> memory;
};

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
  EXPECT_EQ(error_of(call("store_refresh_token")),
            "invalid args `token` for command `store_refresh_token`: command store_refresh_token "
            "missing required key token");
}

}  // namespace
}  // namespace tandrell::testing
