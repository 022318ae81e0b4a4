// Without a Secret Service the credential commands fail; nothing falls back
// to a file.
#include <filesystem>

#include "ipc/ipc_fixture.h"
#include "platform/credential_store.h"
#include "support/secret_service.h"
#include "sync/credentials.h"

namespace tandrell::testing {
namespace {

class NoSecretService : public IpcTest {
 protected:
  void SetUp() override {
    IpcTest::SetUp();
    state->credentials = platform::make_secret_service_store();
    ipc::CommandTable t;
    sync::register_credential_commands(t);
    use_table(std::move(t));
  }

  void expect_every_command_fails() {
    struct Case {
      const char* command;
      Json args;
      const char* prefix;
    } cases[] = {
        {"get_refresh_token", Json::object(), "keychain get: "},
        {"store_refresh_token", {{"token", "t"}}, "keychain store: "},
        {"delete_refresh_token", Json::object(), "keychain delete: "},
        {"get_encryption_key_from_keychain", Json::object(), "keychain get: "},
        {"store_encryption_key", {{"keyBase64", "k"}}, "keychain store: "},
        {"delete_encryption_key_from_keychain", Json::object(), "keychain delete: "},
    };
    for (const auto& c : cases) {
      auto r = call(c.command, c.args);
      EXPECT_EQ(error_of(r).rfind(c.prefix, 0), 0u) << c.command << ": " << error_of(r);
      EXPECT_GT(error_of(r).size(), std::string(c.prefix).size()) << c.command;
    }
  }
};

TEST_F(NoSecretService, NoBusAndABusWithoutProviderBothFail) {
  {
    // No bus at all: nothing to connect to and no display to start one from.
    TempDir runtime;
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("DISPLAY");
    expect_every_command_fails();
  }
  PrivateSessionBus bus(/*with_keyring=*/false);
  ASSERT_TRUE(bus.ok()) << bus.failure();
  expect_every_command_fails();
  // And nothing was written in place of the store.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folders.root())) {
    EXPECT_FALSE(entry.is_regular_file() &&
                 entry.path().filename().string().find("key") != std::string::npos)
        << entry.path();
  }
}

}  // namespace
}  // namespace tandrell::testing
