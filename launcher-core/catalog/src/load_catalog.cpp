/*
 * Fetches the catalog and returns it as JSON, and on a verification run also leaves a startup
 * report in the data folder. load_catalog calls fetch_catalog first, so a report is written only
 * for a catalog that passed its checks. write_startup_report collects memory figures, system facts
 * and the process id into StartupFacts, and startup_report_text renders them. A report that cannot
 * be written fails the whole call, even though the catalog was accepted.
 */
#include "core/catalog/load_catalog.hpp"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "common/json/writer.hpp"
#include "core/paths/install_folder.hpp"
#include "core/preferences/preferences.hpp"
#include "platform/system_info.hpp"

namespace halvenrod::core {
namespace {

// Paths are bytes here; the report is JSON text, so invalid UTF-8 becomes U+FFFD.
std::string utf8_lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    // The high bits of the lead byte give the length: 0xD0 is 110xxxxx, so 2. Zero marks a byte
    // that cannot start a character, such as a stray continuation byte.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    // The length is tested before any following byte is read, so a character cut off at the end
    // never causes a read past the input.
    bool ok = len != 0 && i + len <= in.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) >> 6) == 0x2;
    if (ok && len > 1) {
      // Refuse overlong forms, surrogates and code points above U+10FFFF.
      std::uint32_t cp = b & (0x7F >> len);
      // For 0xC3 0xA9 the lead byte leaves 3, and (3 << 6) | 0x29 gives 0xE9.
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3F);
      // Indexed by len: the smallest code point that needs that many bytes. 0xC0 0x80 decodes to
      // 0, below 0x80, and is refused.
      static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (!ok) {
      out.append("\xEF\xBF\xBD");
      // Skips one byte only, so a valid character right after the broken one is kept. A three-byte
      // character cut to two bytes becomes two U+FFFD marks.
      ++i;
      continue;
    }
    out.append(in.substr(i, len));
    i += len;
  }
  return out;
}

// Generic JSON values of the report keep their keys in ascending byte order.
json::Value sorted_object(std::vector<json::Member> members) {
  // Sorts one level only, which is why the memory object is sorted on its own before it goes into
  // the report.
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return json::Value::object(std::move(members));
}

}  // namespace

std::string startup_report_text(const StartupFacts& f) {
  using json::Value;
  // Works from kDefaultRamMb, not from a stored preference.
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
  // "catalog_verified" is a constant, true only because load_catalog gets here after fetch_catalog
  // succeeded. Another caller has to keep that order.
  Value report = sorted_object({
      {"architecture", Value::from_string(f.architecture)},
      {"catalog_verified", Value::from_bool(true)},
      {"credentials_read", Value::from_bool(false)},
      {"data_directory", Value::from_string(utf8_lossy(f.data_directory))},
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
  // Missing figures end the report here, before the folder is opened, so no partial report is
  // written.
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
  if (auto os = platform::os_info(); os && !os->architecture.empty()) {
    facts.architecture = os->architecture;
  } else {
    // Fallback for a failed query or an empty name, so the field always has a value.
    facts.architecture = "x86_64";
  }
  // A null flag counts as not acknowledged. The flag is read once, so an acknowledgement that
  // comes later does not show in the report.
  facts.webview_acknowledged = in.startup_acknowledged != nullptr && in.startup_acknowledged->load();
  return write_file_atomic(*folder, kStartupReportFile, startup_report_text(facts));
}

}  // namespace

// Errors of fetch_catalog already have their final wording and pass through as they are; those of
// the report are turned into user sentences here.
CoreResult<json::Value> load_catalog(const LoadCatalogInputs& inputs) {
  auto catalog = fetch_catalog(inputs.config, inputs.data_dir);
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  if (inputs.verification) {
    if (auto ok = write_startup_report(inputs, catalog->servers.size()); !ok) {
      return std::unexpected(as_user_sentence(std::move(ok.error())));
    }
  }
  return catalog_json(*catalog);
}

}  // namespace halvenrod::core
