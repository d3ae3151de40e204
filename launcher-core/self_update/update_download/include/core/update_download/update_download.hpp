#pragma once
// The download of a verified release's executable: only from the release document's own
// origin and fixed path, never more than the signed size, resumable across attempts, and
// checked before a single byte is handed on.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/errors/core_error.hpp"
#include "core/launcher_update/release.hpp"
#include "core/launcher_update/updater_trust.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kUntrustedReleaseSourceMessage = "Недоверенный источник обновления лаунчера";
inline constexpr std::string_view kReleaseSizeMismatchMessage = "Размер обновления лаунчера не совпадает";
inline constexpr std::string_view kReleaseTooLargeMessage = "Слишком большой файл обновления лаунчера";
inline constexpr std::string_view kReleaseDamagedMessage = "Файл обновления повреждён. Текущий лаунчер сохранён";
inline constexpr std::chrono::seconds kReleaseDownloadTimeout{180};

// Bytes of the executable received so far, and the release's size.
using ReleaseProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

// The checked executable's bytes. The file is fetched through the launcher folder's resumable
// slot, so an interrupted download continues where it stopped; nothing of it stays on disk
// once the bytes are read back. Network kind for transport failures and failed statuses.
CoreResult<std::string> download_launcher_update(const Release& release, const UpdaterTrust& trust,
                                                 const std::filesystem::path& launcher_folder,
                                                 const ReleaseProgress& progress = {});

}  // namespace halvenrod::core
