// The credential commands against gnome-keyring on a private session bus.
#include "credential_fixture.h"
#include "support/secret_service.h"

namespace tandrell::testing {
namespace {

// One bus and keyring for the whole binary: libsecret keeps its connection
// to the first bus it reaches for the life of the process.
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

class KeyringCredentialCommands : public CredentialTestBase {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_bus && g_bus->ok()) << (g_bus ? g_bus->failure() : "no bus");
    CredentialTestBase::SetUp();
  }
  std::shared_ptr<platform::CredentialStore> make_store() override {
    return platform::make_secret_service_store();
  }
};

#define CREDENTIAL_FIXTURE KeyringCredentialCommands
#include "credential_cases.inc"
#undef CREDENTIAL_FIXTURE

}  // namespace
}  // namespace tandrell::testing
