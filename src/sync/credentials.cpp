#include "sync/credentials.h"

#include "ipc/serial_lane.h"

namespace tandrell::sync {
namespace {

constexpr const char* kNoStore = "no Secret Service is available";

// Entry names are ours, but the check keeps the store's own limits in one place.
Status check_entry(std::string_view name) {
  if (name.empty() || name.size() > 255) {
    return make_error("keychain entry: the entry name must hold 1 to 255 bytes");
  }
  return ok_status();
}

// UTF-16 code units of a UTF-8 text: four-byte sequences become surrogate pairs.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += (c >= 0xF0) ? 2 : 1;
  }
  return units;
}

// The secret moves into the reply without a further copy; the argument copy
// a store command received is wiped once stored.
Result<Json> get_entry(AppState& s, std::string_view name) {
  auto found = keychain_get(s.credentials.get(), name);
  if (!found) return found.take_error();
  if (!found->has_value()) return Json(nullptr);
  return Json(std::move(**found));
}
Status store_entry(AppState& s, std::string_view name, std::string& secret) {
  Status st = keychain_store(s.credentials.get(), name, secret);
  platform::wipe_secret(secret);
  return st;
}

}  // namespace

Result<std::optional<std::string>> keychain_get(platform::CredentialStore* store,
                                                std::string_view name) {
  if (auto st = check_entry(name); !st) return st.take_error();
  if (store == nullptr) return make_error(std::string("keychain get: ") + kNoStore);
  auto found = store->read(kCredentialService, name);
  if (!found) return make_error("keychain get: " + found.error());
  return found;
}

Status keychain_store(platform::CredentialStore* store, std::string_view name,
                      std::string_view secret) {
  if (auto st = check_entry(name); !st) return st;
  if (utf16_units(secret) > kMaxSecretUtf16Units) {
    return make_error("keychain store: the secret is longer than 1280 UTF-16 code units");
  }
  if (store == nullptr) return make_error(std::string("keychain store: ") + kNoStore);
  if (auto st = store->write(kCredentialService, name, secret); !st) {
    return make_error("keychain store: " + st.error());
  }
  return ok_status();
}

Status keychain_delete(platform::CredentialStore* store, std::string_view name) {
  if (auto st = check_entry(name); !st) return st;
  if (store == nullptr) return make_error(std::string("keychain delete: ") + kNoStore);
  if (auto st = store->remove(kCredentialService, name); !st) {
    return make_error("keychain delete: " + st.error());
  }
  return ok_status();
}

void register_credential_commands(ipc::CommandTable& t) {
  using namespace ipc;
  // A locked keyring answers only once the user has typed its password into
  // the desktop's prompt. Until then these calls wait on a lane of their own,
  // in the order they came, while the strip's commands go on.
  const TaskSpawner lane = make_serial_lane();
  t.add_on_lane("get_refresh_token", lane, params(S),
                [](AppState& s) { return get_entry(s, kRefreshTokenEntry); });
  t.add_on_lane(
      "store_refresh_token", lane, params(S, text("token")),
      [](AppState& s, std::string token) { return store_entry(s, kRefreshTokenEntry, token); });
  t.add_on_lane("delete_refresh_token", lane, params(S), [](AppState& s) {
    return keychain_delete(s.credentials.get(), kRefreshTokenEntry);
  });
  t.add_on_lane("get_encryption_key_from_keychain", lane, params(S),
                [](AppState& s) { return get_entry(s, kEncryptionKeyEntry); });
  t.add_on_lane(
      "store_encryption_key", lane, params(S, text("keyBase64")),
      [](AppState& s, std::string key) { return store_entry(s, kEncryptionKeyEntry, key); });
  t.add_on_lane("delete_encryption_key_from_keychain", lane, params(S), [](AppState& s) {
    return keychain_delete(s.credentials.get(), kEncryptionKeyEntry);
  });
}

}  // namespace tandrell::sync
