// The credential store on the freedesktop Secret Service (GNOME Keyring, KWallet), through
// libsecret. Items carry the attributes "service" and "user"; the secret is UTF-8 text.

#include <libsecret/secret.h>

#include <memory>
#include <string>

#include <fmt/format.h>

#include "platform/credentials/credential_store.hpp"

namespace halvenrod::platform {
namespace {

// Built once on first use and kept for the life of the program, so the returned pointer stays
// valid for each libsecret call.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = [] {
    // The zeroed struct leaves the name of the third attribute null, which is how libsecret finds
    // the end of the list.
    SecretSchema s{};
    s.name = "org.halvenrod.Launcher.Credential";
    // Without special flags libsecret also matches the schema name on lookup and delete. Changing
    // the name would make items stored earlier impossible to find.
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = "service";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    s.attributes[1].name = "user";
    s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &schema;
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct SecretValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};

// Takes ownership of `raw` and frees it on return, so callers must not use the error afterwards. A
// null error is allowed and gives "unknown error".
CredentialError store_error(std::string_view what, GError* raw) {
  std::unique_ptr<GError, GErrorFree> err(raw);
  return CredentialError{
      .kind = CredentialErrorKind::Unavailable,
      .message = fmt::format("{}: {}", what, err && err->message ? err->message : "unknown error")};
}

CredentialError no_entry() {
  return CredentialError{.kind = CredentialErrorKind::NoEntry, .message = "no entry"};
}

// Holds just the two attribute values. Each operation asks the service anew, so two entries with
// the same service and user see the same item.
class SecretServiceEntry final : public CredentialEntry {
 public:
  SecretServiceEntry(std::string service, std::string user)
      : service_(std::move(service)), user_(std::move(user)) {}

  CredentialResult<void> set_secret(std::string_view text) override {
    // The Secret Service has no size limit of its own: any session the launcher accepts fits.
    if (!utf16_length(text)) {
      return std::unexpected(
          CredentialError{.kind = CredentialErrorKind::Refused, .message = "secret is not UTF-8 text"});
    }
    const std::string secret(text);
    // The label is what people see in a keyring program; lookups go by the attributes and not by
    // it.
    const std::string label = fmt::format("{}: {}", service_, user_);
    GError* err = nullptr;
    // The attributes are passed as name and value pairs and the list must end with nullptr. An
    // item with the same attributes is replaced, not added a second time.
    const gboolean ok = secret_password_store_sync(
        credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
        &err, "service", service_.c_str(), "user", user_.c_str(), nullptr);
    if (!ok) return std::unexpected(store_error("storing the secret failed", err));
    return {};
  }

  CredentialResult<std::string> get_secret() override {
    GError* err = nullptr;
    // The binary lookup returns the raw bytes with their length, so a secret that is not text can
    // be told apart from a missing one.
    std::unique_ptr<SecretValue, SecretValueUnref> value(secret_password_lookup_binary_sync(
        credential_schema(), nullptr, &err, "service", service_.c_str(), "user", user_.c_str(),
        nullptr));
    // The error must be looked at first: a null value comes back both on failure and when nothing
    // is stored, and without an error it means the latter.
    if (err != nullptr) return std::unexpected(store_error("reading the secret failed", err));
    if (!value) return std::unexpected(no_entry());
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    // Copied with its length, because the bytes belong to `value` and are released with it.
    std::string text(data, length);
    if (!utf16_length(text)) {
      return std::unexpected(
          CredentialError{.kind = CredentialErrorKind::BadData, .message = "stored secret is not UTF-8 text"});
    }
    return text;
  }

  CredentialResult<void> delete_credential() override {
    GError* err = nullptr;
    // FALSE has two meanings here: with an error set the call failed, without one there was no
    // item to remove.
    const gboolean removed = secret_password_clear_sync(
        credential_schema(), nullptr, &err, "service", service_.c_str(), "user", user_.c_str(), nullptr);
    if (err != nullptr) return std::unexpected(store_error("deleting the secret failed", err));
    if (!removed) return std::unexpected(no_entry());
    return {};
  }

 private:
  std::string service_;
  std::string user_;
};

class SecretServiceStore final : public CredentialStore {
 public:
  // Opening touches nothing: each operation of the entry talks to the service itself, so
  // an unreachable service shows up as that operation's failure.
  CredentialResult<std::unique_ptr<CredentialEntry>> open(std::string_view service,
                                                          std::string_view user) override {
    // Names go to libsecret as C strings, so a NUL inside would cut them short and "a\0b" would
    // address the same item as "a". Text that is not UTF-8 is refused here too, before any call to
    // the service.
    if (service.empty() || user.empty() || !utf16_length(service) || !utf16_length(user) ||
        service.find('\0') != std::string_view::npos || user.find('\0') != std::string_view::npos) {
      return std::unexpected(CredentialError{.kind = CredentialErrorKind::Unavailable,
                                             .message = "service and user must be non-empty text"});
    }
    return std::make_unique<SecretServiceEntry>(std::string(service), std::string(user));
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_credential_store() {
  return std::make_unique<SecretServiceStore>();
}

}  // namespace halvenrod::platform
