#pragma once
// The operating system's store of user secrets, addressed by (service, user).
//
// An entry is a short-lived handle: open it, do one operation, drop it. Nothing is cached
// and there is no fallback to a file: when the store cannot keep a secret, the operation
// fails.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvenrod::platform {

enum class CredentialErrorKind {
  NoEntry,      // nothing is stored under this (service, user)
  Unavailable,  // the store cannot be reached or refused to open the entry
  Refused,      // the store refused the value (for example too long)
  BadData,      // the stored secret is not UTF-8 text
};

struct CredentialError {
  CredentialErrorKind kind = CredentialErrorKind::Unavailable;
  std::string message;  // developer-facing detail; callers show their own sentence
};

template <class T>
using CredentialResult = std::expected<T, CredentialError>;

class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;
  // Stores the text, replacing what was there. Text that is not UTF-8 is Refused; a store
  // with a size limit of its own (Windows keeps 2560 bytes of UTF-16 per credential) refuses
  // longer texts in its own layer.
  virtual CredentialResult<void> set_secret(std::string_view text) = 0;
  // The stored text; NoEntry when nothing is stored.
  virtual CredentialResult<std::string> get_secret() = 0;
  // Deletes the secret; NoEntry when nothing was stored.
  virtual CredentialResult<void> delete_credential() = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual CredentialResult<std::unique_ptr<CredentialEntry>> open(std::string_view service,
                                                                  std::string_view user) = 0;
};

// The user's store of this system (the Secret Service on Linux desktops).
std::unique_ptr<CredentialStore> make_system_credential_store();

// The number of UTF-16 code units of a UTF-8 text; nothing when the text is not UTF-8.
std::optional<std::size_t> utf16_length(std::string_view utf8);

}  // namespace halvenrod::platform
