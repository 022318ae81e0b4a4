// Credentials in the Secret Service (gnome-keyring, KWallet, ...) through
// libsecret. Each entry is one item of the default collection carrying two
// attributes of our own schema: the service and the entry name. Looking an
// entry up needs both, so other programs' items are never matched.
#include <libsecret/secret.h>

#include "platform/credential_store.h"

namespace tandrell::platform {
namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "com.tandrell.app.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return &kSchema;
}

Error take_gerror(GError* error, const char* fallback) {
  Error e = make_error(error != nullptr && error->message != nullptr ? error->message : fallback);
  if (error != nullptr) g_error_free(error);
  return e;
}

// A locked keyring looks like an empty one to a lookup or a clear whose
// unlock prompt was dismissed (or could not be shown): nothing found, no
// error. Told apart here, so a sign-in is not taken for absent and a
// sign-out not for done.
constexpr const char* kLocked = "the keyring is locked";

bool default_collection_locked() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  g_clear_error(&error);
  if (service == nullptr) return false;
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  g_clear_error(&error);
  const bool locked = collection != nullptr && secret_collection_get_locked(collection);
  if (collection != nullptr) g_object_unref(collection);
  g_object_unref(service);
  return locked;
}

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service,
                                          std::string_view name) override {
    const std::string s(service), n(name);
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "service", s.c_str(),
                                               "account", n.c_str(), nullptr);
    if (error != nullptr) {
      if (found != nullptr) secret_password_free(found);
      return take_gerror(error, "lookup failed");
    }
    if (found == nullptr) {
      if (default_collection_locked()) return make_error(kLocked);
      return std::optional<std::string>();
    }
    std::optional<std::string> secret(std::in_place, found);
    // Wipes the library's copy before freeing it.
    secret_password_free(found);
    return secret;
  }

  Status write(std::string_view service, std::string_view name, std::string_view secret) override {
    const std::string s(service), n(name);
    const std::string label = "Tandrell: " + n;
    // The library wants a terminated text; this copy is ours to wipe.
    std::string copy(secret);
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), copy.c_str(), nullptr, &error,
        "service", s.c_str(), "account", n.c_str(), nullptr);
    wipe_secret(copy);
    if (error != nullptr || !stored) return take_gerror(error, "the item was not stored");
    return ok_status();
  }

  Status remove(std::string_view service, std::string_view name) override {
    const std::string s(service), n(name);
    GError* error = nullptr;
    // False without an error: there was nothing to remove, or nothing that
    // could be reached.
    const gboolean cleared = secret_password_clear_sync(schema(), nullptr, &error, "service",
                                                        s.c_str(), "account", n.c_str(), nullptr);
    if (error != nullptr) return take_gerror(error, "clear failed");
    if (!cleared && default_collection_locked()) return make_error(kLocked);
    return ok_status();
  }
};

}  // namespace

std::shared_ptr<CredentialStore> make_secret_service_store() {
  return std::make_shared<SecretServiceStore>();
}

}  // namespace tandrell::platform
