#pragma once
// An in-memory credential store for unit tests, which can be told to refuse operations.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credentials/credential_store.hpp"

namespace halvenrod::platform {

class MemoryCredentialStore final : public CredentialStore {
 public:
  MemoryCredentialStore();

  CredentialResult<std::unique_ptr<CredentialEntry>> open(std::string_view service,
                                                          std::string_view user) override;

  // Refusals: open fails with Unavailable; write and delete fail with Unavailable and
  // leave the stored value unchanged.
  void refuse_open(bool refuse);
  void refuse_write(bool refuse);
  void refuse_delete(bool refuse);
  // Makes reads of every entry fail with Unavailable (a store that cannot be reached).
  void refuse_read(bool refuse);

  // Direct access for test set-up and checks.
  void put(std::string_view service, std::string_view user, std::string text);
  [[nodiscard]] std::optional<std::string> get(std::string_view service,
                                               std::string_view user) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace halvenrod::platform
