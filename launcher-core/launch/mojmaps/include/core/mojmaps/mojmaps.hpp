#pragma once
// The NeoForge installer's "download the game's client mappings" processor, done by the
// launcher instead of a Java process: from the source named in the game's own version
// document, on the vendor's hosts only, size- and SHA-1-checked while streaming, and placed
// strictly inside the runtime's libraries folder.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/http/client.hpp"
#include "common/http/error.hpp"
#include "common/url/url.hpp"
#include "platform/error.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kMojmapsDataHost = "piston-data.mojang.com";
inline constexpr std::string_view kMojmapsLauncherHost = "launcher.mojang.com";
inline constexpr std::uint64_t kMaxMojmapsSize = 67108864;
inline constexpr std::string_view kMojmapsTask = "DOWNLOAD_MOJMAPS";

// A download's own verdict on an answer.
struct MojmapsError {
  enum class Kind : std::uint8_t { Http, Integrity };
  Kind kind = Kind::Integrity;
  std::string host;          // Http: the requested URL's host
  std::uint16_t status = 0;  // Http

  // "Minecraft mappings HTTP {status}" / "Minecraft mappings failed integrity verification"
  [[nodiscard]] std::string message() const;
};

// One failed attempt: the server's answer judged, or the transfer itself failing.
using MojmapsFailure = std::variant<MojmapsError, http::Error>;

// A failure of the whole step: the error the installer sees (its kind and English text), and
// what lies under it, for the runtime-preparation report.
struct MojmapsStepError {
  platform::Error error;
  std::optional<MojmapsFailure> cause;
};

struct MojmapsOptions {
  std::chrono::milliseconds request_timeout = std::chrono::seconds(90);
  // Waits between attempts; tests replace it to see the pauses without spending them.
  std::function<void(std::chrono::milliseconds)> pause;
  // Where the verified line goes; unset: standard output.
  std::function<void(std::string_view)> print_line;
};

// True: the processor's work is done here and the installer must not start it. False: not
// the mappings processor. An error ends the install.
std::expected<bool, MojmapsStepError> download_mojmaps(const std::vector<std::string>& arguments,
                                                       const std::filesystem::path& runtime_folder,
                                                       const MojmapsOptions& options = {});

// The processor's "--output" made absolute; it must lie below the runtime's
// "libraries/net/minecraft/client".
std::expected<std::filesystem::path, platform::Error> mojmaps_output_path(const std::filesystem::path& runtime_folder,
                                                                          std::string_view output);

// The launcher host's copy of the vendor's object URL, when the primary URL is exactly that.
std::optional<url::Url> is_mojmaps_source(const url::Url& primary, std::string_view sha1);

// At most three attempts: a 403/404 goes straight to the fallback; transient failures are
// retried after 350 ms and 700 ms.
std::expected<std::string, MojmapsFailure> mojmaps_download(const http::Client& client, const url::Url& primary,
                                                            const std::optional<url::Url>& fallback,
                                                            std::uint64_t size, std::string_view sha1,
                                                            const MojmapsOptions& options = {});

// One GET, refused as soon as the body would exceed `size`.
std::expected<std::string, MojmapsFailure> fetch_mojmaps(const http::Client& client, const url::Url& url,
                                                         std::uint64_t size, std::string_view sha1,
                                                         std::chrono::milliseconds timeout);

}  // namespace halvenrod::core
