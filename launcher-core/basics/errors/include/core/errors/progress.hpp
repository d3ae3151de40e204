#pragma once
// Progress events pushed to the page. The shell implements EventSink over its web view;
// core code only sees the interface, so installs and updates can run without a window.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace halvenrod::core {

inline constexpr std::string_view kInstallationProgressEvent = "installation-progress";
inline constexpr std::string_view kLauncherUpdateProgressEvent = "launcher-update-progress";

struct InstallationProgress {
  // A fixed word owned by the code: "verify", "download", "apply", "ready", "runtime", "restart".
  std::string_view phase;
  std::string message;
  std::uint64_t completed = 0;
  std::uint64_t total = 0;  // 0 when unknown
};

// {"phase":...,"message":...,"completed":n,"total":n}, compact, keys in this order.
std::string installation_progress_json(const InstallationProgress& progress);

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Delivers one event with a JSON payload to every listener; the failure text is the shell's.
  virtual std::expected<void, std::string> emit(std::string_view event, std::string payload_json) = 0;
};

// Event names are kebab-case words; anything else is refused before it reaches the sink.
std::expected<void, std::string> emit_progress(EventSink& sink, std::string event,
                                               InstallationProgress progress);

// Best effort: a lost progress event never stops the work that sent it.
void emit_installation_progress(EventSink& sink, InstallationProgress progress);

}  // namespace halvenrod::core
