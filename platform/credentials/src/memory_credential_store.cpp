/*
 * Keeps secrets in a map and fails on request, so that callers can be tested without a real
 * keyring. The store and the entries it opens share one State through a shared_ptr; an entry
 * therefore sees refusals switched on after it was opened, and stays usable when the store is
 * gone. One mutex guards the map and the flags, and each operation looks at its flag before it
 * touches the map.
 */
#include "platform/credentials/memory_credential_store.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace halvenrod::platform {

// The mutex guards all the other fields. The map key is the pair of service and user.
struct MemoryCredentialStore::State {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, std::string, std::less<>> entries;
  bool refuse_open = false;
  bool refuse_write = false;
  bool refuse_delete = false;
  bool refuse_read = false;
};

namespace {

// A requested refusal looks like a store that cannot be reached, which is a different kind from
// Refused, used for a bad value.
CredentialError refused(std::string what) {
  return CredentialError{.kind = CredentialErrorKind::Unavailable, .message = std::move(what)};
}

// Holds its key and a share of the state but no secret, so a value changed through another entry
// or put() is seen at the next read.
class MemoryEntry final : public CredentialEntry {
 public:
  MemoryEntry(std::shared_ptr<MemoryCredentialStore::State> state, std::string service,
              std::string user)
      : state_(std::move(state)), key_(std::move(service), std::move(user)) {}

  CredentialResult<void> set_secret(std::string_view text) override {
    // The text is checked before the flag, so broken text is Refused even while writes are
    // switched off.
    if (!utf16_length(text)) {
      return std::unexpected(
          CredentialError{.kind = CredentialErrorKind::Refused, .message = "secret is not UTF-8 text"});
    }
    std::lock_guard lock(state_->mutex);
    if (state_->refuse_write) return std::unexpected(refused("write refused"));
    state_->entries.insert_or_assign(key_, std::string(text));
    return {};
  }

  CredentialResult<std::string> get_secret() override {
    std::lock_guard lock(state_->mutex);
    // Checked before the lookup: with reads refused, a missing entry also gives Unavailable and
    // not NoEntry.
    if (state_->refuse_read) return std::unexpected(refused("read refused"));
    auto it = state_->entries.find(key_);
    if (it == state_->entries.end()) {
      return std::unexpected(
          CredentialError{.kind = CredentialErrorKind::NoEntry, .message = "no entry"});
    }
    // set_secret lets no such text in, but put() does not check, so a test can plant a value that
    // leads here.
    if (!utf16_length(it->second)) {
      return std::unexpected(
          CredentialError{.kind = CredentialErrorKind::BadData, .message = "not UTF-8 text"});
    }
    return it->second;
  }

  CredentialResult<void> delete_credential() override {
    std::lock_guard lock(state_->mutex);
    if (state_->refuse_delete) return std::unexpected(refused("delete refused"));
    // erase returns the number of removed items, at most 1 for a map, so 0 means there was nothing
    // to delete.
    if (state_->entries.erase(key_) == 0) {
      return std::unexpected(
          CredentialError{.kind = CredentialErrorKind::NoEntry, .message = "no entry"});
    }
    return {};
  }

 private:
  std::shared_ptr<MemoryCredentialStore::State> state_;
  std::pair<std::string, std::string> key_;
};

}  // namespace

MemoryCredentialStore::MemoryCredentialStore() : state_(std::make_shared<State>()) {}

CredentialResult<std::unique_ptr<CredentialEntry>> MemoryCredentialStore::open(
    std::string_view service, std::string_view user) {
  {
    // The flag concerns opening alone; entries opened earlier go on working.
    std::lock_guard lock(state_->mutex);
    if (state_->refuse_open) return std::unexpected(refused("open refused"));
  }
  return std::make_unique<MemoryEntry>(state_, std::string(service), std::string(user));
}

void MemoryCredentialStore::refuse_open(bool refuse) {
  std::lock_guard lock(state_->mutex);
  state_->refuse_open = refuse;
}
void MemoryCredentialStore::refuse_write(bool refuse) {
  std::lock_guard lock(state_->mutex);
  state_->refuse_write = refuse;
}
void MemoryCredentialStore::refuse_delete(bool refuse) {
  std::lock_guard lock(state_->mutex);
  state_->refuse_delete = refuse;
}
void MemoryCredentialStore::refuse_read(bool refuse) {
  std::lock_guard lock(state_->mutex);
  state_->refuse_read = refuse;
}

void MemoryCredentialStore::put(std::string_view service, std::string_view user,
                                std::string text) {
  std::lock_guard lock(state_->mutex);
  // Goes past the refusal flags and the UTF-8 check, so a test can set up a state that an entry
  // could not write.
  state_->entries.insert_or_assign(std::pair(std::string(service), std::string(user)),
                                   std::move(text));
}

std::optional<std::string> MemoryCredentialStore::get(std::string_view service,
                                                      std::string_view user) const {
  // Locking works in this const method because constness covers the pointer and not the State
  // behind it.
  std::lock_guard lock(state_->mutex);
  auto it = state_->entries.find(std::pair(std::string(service), std::string(user)));
  if (it == state_->entries.end()) return std::nullopt;
  return it->second;
}

}  // namespace halvenrod::platform
