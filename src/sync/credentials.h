// The account's two secrets (the authentication service's refresh token and
// the sync key) in the desktop's credential store, under the application's
// service name. Text in, text out: secrets are never parsed, checked or
// logged, and the copies made here are wiped after use. Without a credential
// store every operation fails; there is no fallback to a file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "ipc/command_table.h"
#include "platform/credential_store.h"

namespace tandrell::sync {

inline constexpr std::string_view kCredentialService = "com.tandrell.app";
inline constexpr std::string_view kRefreshTokenEntry = "supabase_refresh_token";
inline constexpr std::string_view kEncryptionKeyEntry = "encryption_key";
// Longest secret, in UTF-16 code units (2,560 bytes in UTF-16).
inline constexpr std::size_t kMaxSecretUtf16Units = 1280;

// Errors: "keychain entry: ", "keychain get: ", "keychain store: ",
// "keychain delete: " before the store's text. A null store fails each call.
Result<std::optional<std::string>> keychain_get(platform::CredentialStore* store,
                                                std::string_view name);
Status keychain_store(platform::CredentialStore* store, std::string_view name,
                      std::string_view secret);
Status keychain_delete(platform::CredentialStore* store, std::string_view name);

// The six credential commands, over AppState::credentials. They run on a
// lane of their own (ipc/serial_lane.h), so a keyring that waits for its
// password holds none of the other commands.
void register_credential_commands(ipc::CommandTable& table);

}  // namespace tandrell::sync
