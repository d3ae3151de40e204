#pragma once
// The signed-in session of this launcher process and what the account operations work with.

#include <mutex>
#include <optional>
#include <string>

#include "core/account/session.hpp"
#include "core/config/launcher_config.hpp"
#include "platform/credentials/credential_store.hpp"

namespace halvenrod::core {

// At most one session, behind a lock that is waited for. Lock order: the operation lock of
// the application, then the sign-in flow state, then this cache.
class SessionCache {
 public:
  class Lock {
   public:
    Lock(std::mutex& mutex, std::optional<Session>& value) : lock_(mutex), value_(&value) {}
    std::optional<Session>& operator*() { return *value_; }
    std::optional<Session>* operator->() { return value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    std::optional<Session>* value_;
  };

  Lock lock() { return Lock(mutex_, value_); }

 private:
  std::mutex mutex_;
  std::optional<Session> value_;
};

struct AccountContext {
  const LauncherConfig& config;
  SessionCache& session;
  platform::CredentialStore& store;

  // The normalised base address: it names the credential-store entry of the session.
  [[nodiscard]] const std::string& auth_base_text() const { return config.auth_base_url.href(); }
};

}  // namespace halvenrod::core
