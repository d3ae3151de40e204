/*
 * Answers the page with a freshly fetched catalog and, in verification mode, leaves a startup
 * report in the data folder. load_catalog fetches first and writes the report only after that
 * succeeded, so the report can state as a fact that the catalog was verified. Gathering the
 * figures is kept apart from building the text, which makes the text depend on its input alone.
 */
#include "core/catalog/load_catalog.hpp"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "common/json/writer.hpp"
#include "common/text/utf8.hpp"
#include "core/paths/install_folder.hpp"
#include "core/preferences/preferences.hpp"
#include "platform/system_info.hpp"

namespace halvenrod::core {
namespace {

// Generic JSON values of the report keep their keys in ascending byte order.
json::Value sorted_object(std::vector<json::Member> members) {
  // Plain byte order puts capitals before small letters, so "canAutoLaunch" comes before
  // "canLaunch".
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return json::Value::object(std::move(members));
}

}  // namespace

std::string startup_report_text(const StartupFacts& f) {
  using json::Value;
  // Always asks for the automatic choice with the default size, so the report shows the
  // recommendation for this machine and not a size the user saved.
  const MemoryStatus m = memory_recommendation(kDefaultRamMb, true, f.memory);
  Value memory = sorted_object({
      {"automatic", Value::from_bool(m.automatic)},
      {"availableMb", Value::from_u64(m.available_mb)},
      {"canAutoLaunch", Value::from_bool(m.can_auto_launch)},
      {"canLaunch", Value::from_bool(m.can_launch)},
      {"recommendedMb", Value::from_u64(m.recommended_mb)},
      {"selectedMb", Value::from_u64(m.selected_mb)},
      {"totalMb", Value::from_u64(m.total_mb)},
      {"warning", Value::null()},
  });
  // Several values are constants, because the report is reached only on one path. The folder is
  // decoded leniently since a Linux path may hold any bytes while JSON text must be valid UTF-8; a
  // bad byte becomes U+FFFD.
  Value report = sorted_object({
      {"architecture", Value::from_string(f.architecture)},
      {"catalog_verified", Value::from_bool(true)},
      {"credentials_read", Value::from_bool(false)},
      {"data_directory", Value::from_string(text::decode_utf8_lossy(f.data_directory))},
      {"game_started", Value::from_bool(false)},
      {"memory", std::move(memory)},
      {"os", Value::from_string(f.os)},
      {"pid", Value::from_u64(f.pid)},
      {"servers", Value::from_u64(f.servers)},
      {"version", Value::from_string(std::string(kLauncherVersion))},
      {"webview_acknowledged", Value::from_bool(f.webview_acknowledged)},
  });
  return json::to_string(report, json::Writer::Style::Pretty);
}

namespace {

CoreResult<void> write_startup_report(const LoadCatalogInputs& in, std::size_t servers) {
  // Memory and folder are settled before anything is written, so a failure in either leaves an
  // earlier report untouched.
  auto figures = read_memory_figures();
  if (!figures) return std::unexpected(std::move(figures.error()));
  auto folder = open_install_folder(in.data_dir);
  if (!folder) return std::unexpected(std::move(folder.error()));

  StartupFacts facts;
  facts.data_directory = in.data_dir.string();
  facts.servers = servers;
  facts.memory = *figures;
  facts.pid = static_cast<std::uint64_t>(::getpid());
  // The report names the system it really runs on.
  facts.os = "linux";
  // Falls back to a fixed name when the lookup fails or gives an empty one, so the field is never
  // blank.
  if (auto os = platform::os_info(); os && !os->architecture.empty()) {
    facts.architecture = os->architecture;
  } else {
    facts.architecture = "x86_64";
  }
  // A missing flag counts as not acknowledged. It is read last, just before the text is built, to
  // catch an acknowledgement that came during the fetch.
  facts.webview_acknowledged = in.startup_acknowledged != nullptr && in.startup_acknowledged->load();
  return write_file_atomic(*folder, kStartupReportFile, startup_report_text(facts));
}

}  // namespace

CoreResult<json::Value> load_catalog(const LoadCatalogInputs& inputs) {
  auto catalog = fetch_catalog(inputs.config, inputs.data_dir);
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  if (inputs.verification) {
    // A failed report fails the whole command, although the catalog is good and its state has
    // already been stored.
    if (auto ok = write_startup_report(inputs, catalog->servers.size()); !ok) {
      return std::unexpected(as_user_sentence(std::move(ok.error())));
    }
  }
  return catalog_json(*catalog);
}

}  // namespace halvenrod::core
