#pragma once
// The player's memory choices: the two small files in the data folder and the one value the
// launcher keeps of them while it runs.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json/error.hpp"
#include "core/errors/core_error.hpp"
#include "core/paths/install_folder.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kPreferencesFile = ".halvenrod/preferences.json";
inline constexpr std::string_view kMemoryPolicyFile = ".halvenrod/memory-policy.json";

inline constexpr std::uint32_t kMinRamMb = 2048;
inline constexpr std::uint32_t kMaxRamMb = 16384;
inline constexpr std::uint32_t kRamStepMb = 512;
inline constexpr std::uint32_t kDefaultRamMb = 10240;

struct Preferences {
  std::uint32_t ram_mb = 0;
  bool automatic_memory = false;
};

struct MemoryPolicy {
  bool ignore_memory_checks = false;
};

// The three choices held together by the shell under its preferences lock.
struct PreferencesValue {
  std::uint32_t ram_mb = kDefaultRamMb;
  bool automatic_memory = true;
  bool ignore_memory_checks = false;
  friend bool operator==(const PreferencesValue&, const PreferencesValue&) = default;
};

// 2048..16384 in steps of 512.
bool is_valid_ram_mb(std::uint32_t ram_mb);

// Strict readers (object or array form); only white space may follow.
json::Result<Preferences> read_preferences(std::string_view bytes);
json::Result<MemoryPolicy> read_memory_policy(std::string_view bytes);
// Compact writers: {"ramMb":n,"automaticMemory":b} and {"ignoreMemoryChecks":b}.
std::string write_preferences(const Preferences& preferences);
std::string write_memory_policy(bool ignore_memory_checks);

// Loads both files for the setup step. Missing or unreadable files give the defaults; only a
// failure to resolve a path below the folder (a link on the way) fails.
CoreResult<PreferencesValue> load_preferences(InstallFolder& data_folder);

}  // namespace halvenrod::core
