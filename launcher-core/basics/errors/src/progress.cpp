/*
 * Serializes installation progress to JSON and hands it to an EventSink. emit_progress checks the
 * event name first, so a refused name builds no payload; emit_installation_progress goes through
 * it with the fixed name and drops the result.
 */
#include "core/errors/progress.hpp"

#include <utility>

#include "common/json/writer.hpp"

namespace halvenrod::core {

std::string installation_progress_json(const InstallationProgress& progress) {
  std::string out;
  json::Writer w(out);
  w.begin_object()
      .key("phase").string(progress.phase)
      .key("message").string(progress.message)
      .key("completed").u64(progress.completed)
      .key("total").u64(progress.total)
      .end_object();
  return out;
}

namespace {

// Accepts ASCII letters of either case, digits and the signs - / : _ in any order. An empty name
// is refused, and so is "bad event name" because of its spaces.
bool is_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::expected<void, std::string> emit_progress(EventSink& sink, std::string event, InstallationProgress progress) {
  if (!is_event_name(event)) return std::unexpected("invalid event name: " + event);
  return sink.emit(event, installation_progress_json(progress));
}

void emit_installation_progress(EventSink& sink, InstallationProgress progress) {
  // Progress is best effort: the page catches up with the next event.
  (void)emit_progress(sink, std::string(kInstallationProgressEvent), std::move(progress));
}

}  // namespace halvenrod::core
