// The credential commands through the dispatcher, over whichever store the
// including test file provides (an in-memory double or gnome-keyring on a
// private bus). credential_cases.inc holds the cases both run.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ipc/ipc_fixture.h"
#include "platform/credential_store.h"
#include "sync/credentials.h"

namespace tandrell::testing {

class CredentialTestBase : public IpcTest {
 protected:
  virtual std::shared_ptr<platform::CredentialStore> make_store() = 0;

  void SetUp() override {
    IpcTest::SetUp();
    state->credentials = make_store();
    ASSERT_TRUE(state->credentials);
    ipc::CommandTable t;
    sync::register_credential_commands(t);
    use_table(std::move(t));
    // The keyring outlives a test; start each one without our entries.
    for (const char* cmd : {"delete_refresh_token", "delete_encryption_key_from_keychain"}) {
      ASSERT_TRUE(call(cmd).ok()) << error_of(call(cmd));
    }
  }

  Json get(const char* cmd) {
    auto r = call(cmd);
    EXPECT_TRUE(r.ok()) << cmd << ": " << error_of(r);
    return r.ok() ? *r : Json("<failed>");
  }
  void put(const char* cmd, const char* key, const std::string& secret) {
    auto r = call(cmd, {{key, secret}});
    ASSERT_TRUE(r.ok()) << cmd << ": " << error_of(r);
    EXPECT_TRUE(r->is_null());
  }
};

// "🔑" (U+1F511) is one character and two UTF-16 code units.
inline std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

}  // namespace tandrell::testing
