/*
 * Turns a loader kind and a version text into the data an installer run needs, and finds a version
 * when the caller knows just the game version. In that second case fetch_loader_versions downloads
 * the repository's version lists and match_loader_versions filters and ranks them, and the chosen
 * text then goes through resolve_loader. That step derives the game version, the artifact
 * coordinate and the flags that steer the run. After an install, check_installed_layout uses one
 * of those flags to decide which generated files must exist. Version numbers are compared as
 * arrays of u16, so 10 ranks above 9.
 */
#include <charconv>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "tessellark/download/blocking.hpp"
#include "tessellark/forge/loader.hpp"

namespace tessellark {

namespace {

// Digits with one optional leading "+", as a u16.
std::optional<std::uint16_t> parse_u16(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  std::uint16_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is not a digit, so the end test is what rejects
  // "12a". A value such as 65536 fails with a range error instead of wrapping.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Up to `count` dot-separated parts; the first `required` must be there, missing ones are 0
// and parts after `count` are ignored.
template <std::size_t N>
std::optional<std::array<std::uint16_t, N>> dotted_parts(std::string_view text, std::size_t required) {
  std::array<std::uint16_t, N> out{};
  std::size_t i = 0;
  for (; i < N; ++i) {
    // A default string_view has a null data pointer and marks the end of the text. After a
    // trailing dot the rest is empty but not null, so "21." fails in parse_u16 instead of reading
    // as {21, 0, 0}.
    if (text.data() == nullptr) break;
    const std::size_t dot = text.find('.');
    auto part = parse_u16(text.substr(0, dot));
    if (!part) return std::nullopt;
    out[i] = *part;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  if (i < required) return std::nullopt;
  return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::optional<std::array<std::uint16_t, 3>> split_version_parts(std::string_view text, bool cut) {
  // With cut, "21.4.10-beta" is read as "21.4.10". Without it, a suffix inside the first three
  // parts makes the whole parse fail.
  if (cut) text = text.substr(0, text.find('-'));
  return dotted_parts<3>(text, 2);
}

LoaderResult<ResolvedLoader> resolve_loader(LoaderKind kind, std::string_view v) {
  const auto not_found = [&] { return std::unexpected(LoaderError::of(LoaderError::Kind::LoaderVersionNotFound, std::string(v))); };
  if (kind == LoaderKind::NeoForge) {
    std::optional<Gav> gav;
    std::string game_version;
    std::int8_t layout = 1;
    // These builds use the older coordinate, whose artifact is "forge". Their game version is
    // fixed because the rule below would misread them: 47.1.82 would come out as game 1.47.1.
    if (v == "47.1.82" || v.starts_with("1.20.1-")) {
      gav = gav_from_parts("net.neoforged", "forge", v);
      game_version = "1.20.1";
    } else {
      auto parts = split_version_parts(v, true);
      if (!parts) return not_found();
      const auto [major, minor, patch] = *parts;
      gav = gav_from_parts("net.neoforged", "neoforge", v);
      if (major > 25) {
        game_version = patch == 0 ? fmt::format("{}.{}", major, minor) : fmt::format("{}.{}.{}", major, minor, patch);
      } else {
        game_version = minor == 0 ? fmt::format("1.{}", major) : fmt::format("1.{}.{}", major, minor);
      }
      // Arrays compare part by part, so 21.10.40 selects layout 2 while 21.9.50 stays at 1,
      // because 9 is less than 10. check_installed_layout looks for different files depending on
      // this value.
      layout = *parts >= std::array<std::uint16_t, 3>{21, 10, 37} ? 2 : 1;
    }
    if (!gav) return not_found();
    return ResolvedLoader{std::move(game_version), "neoforge", std::move(*gav),
                          std::string(kNeoForgeRepository) + "/releases", false, true, layout};
  }

  const std::size_t dash = v.find('-');
  // A Forge version is the game version, a dash and the build number, so without a dash neither
  // half can be told apart.
  if (dash == std::string_view::npos) return not_found();
  auto gav = gav_from_parts("net.minecraftforge", "forge", v);
  if (!gav) return not_found();
  std::string game_version(v.substr(0, dash));
  // The coordinate built above keeps the underscore, while the game version is spelled with a
  // dash. version_prefix does the reverse mapping.
  if (game_version == "1.7.10_pre4") game_version = "1.7.10-pre4";
  std::string_view number = v.substr(dash + 1);
  // Some builds repeat a branch after the number: 1.7.10-10.13.4.1614-1.7.10 leaves 10.13.4.1614.
  number = number.substr(0, number.find('-'));
  ResolvedLoader out{std::move(game_version), "forge", std::move(*gav), std::string(kForgeRepository), false, false, -1};
  // A number that does not parse is no error. It keeps the defaults: no legacy profile, no output
  // check and no layout check.
  if (auto n = dotted_parts<4>(number, 2)) {
    using V4 = std::array<std::uint16_t, 4>;
    using V3 = std::array<std::uint16_t, 3>;
    const V3 first3{(*n)[0], (*n)[1], (*n)[2]};
    out.legacy_profile = *n <= V4{14, 23, 5, 2847};
    out.check_outputs = *n >= V4{28, 1, 16, 0};
    // -1 turns the layout check off, and 0 and 1 differ in where the extra client jar is expected.
    // 1.14.4-28.1.0 gives 0 and 1.20.1-47.2.0 gives 1.
    out.check_layout = first3 < V3{25, 0, 9} ? -1 : first3 < V3{32, 0, 20} ? 0 : 1;
  }
  return out;
}

LoaderResult<LoaderMetadata> fetch_loader_versions(LoaderKind kind) {
  std::vector<std::string> urls;
  if (kind == LoaderKind::Forge) {
    urls.push_back(std::string(kForgeRepository) + "/net/minecraftforge/forge/maven-metadata.xml");
  } else {
    urls.push_back(std::string(kNeoForgeRepository) + "/releases/net/neoforged/neoforge/maven-metadata.xml");
    // The second list covers the older artifact name that resolve_loader uses for 1.20.1. A
    // failure on either list fails the whole call.
    urls.push_back(std::string(kNeoForgeRepository) + "/releases/net/neoforged/forge/maven-metadata.xml");
  }
  LoaderMetadata out{{}, std::nullopt, kind};
  EmptyHandler quiet;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    Entry entry = cached_entry_for_url(urls[i]);
    // The contents are read through the handle in the result, so the file has to stay open after
    // the download.
    entry.keep_open = true;
    EntryResult result = download_entry_blocking(entry, quiet);
    if (!result) {
      return std::unexpected(LoaderError::from(BaseInstallError::download_failed(entry_error_to_batch(std::move(result.error())))));
    }
    auto bytes = result->inner.handle->read_to_end();
    if (!bytes) {
      return std::unexpected(LoaderError::from(BaseInstallError::context_error(std::move(bytes.error()), result->core.file.string())));
    }
    if (i == 0) out.primary = std::move(*bytes);
    else out.secondary = std::move(*bytes);
  }
  return out;
}

namespace {

// The text every candidate must begin with; none when the game version has no loader line.
std::optional<std::string> version_prefix(LoaderKind kind, std::string_view g) {
  if (kind == LoaderKind::Forge) return g == "1.7.10-pre4" ? std::string("1.7.10_pre4-") : std::string(g) + "-";
  std::optional<std::array<std::uint16_t, 3>> parts;
  // NeoForge versions omit the leading "1.", so it is dropped before parsing: 1.21.1 leads to the
  // prefix "21.1." and 1.21 to "21.0.".
  if (g.size() >= 2 && g.starts_with("1.")) {
    const std::string_view rest = g.substr(2);
    if (contains(rest, "-pre") || contains(rest, "-rc") || contains(rest, " Pre-Release ")) return std::nullopt;
    parts = dotted_parts<3>(rest, 1);
  } else {
    if (contains(g, "-pre") || contains(g, "-rc") || contains(g, "-snapshot")) return std::nullopt;
    parts = split_version_parts(g, false);
  }
  if (!parts) return std::nullopt;
  const auto [major, minor, patch] = *parts;
  if (major <= 25 && major == 20 && minor == 1) return std::string("1.20.1-");
  // The closing dot belongs to the prefix; without it "21.1" would also match 21.10.5.
  if (major <= 25) return fmt::format("{}.{}.", major, minor);
  return fmt::format("{}.{}.{}.", major, minor, patch);
}

void collect_versions(std::string_view document, std::vector<std::string>& out) {
  if (document.starts_with("\xEF\xBB\xBF")) document.remove_prefix(3);
  pugi::xml_document doc;
  // A document cut off keeps the elements read before the cut.
  doc.load_buffer(document.data(), document.size(), pugi::parse_minimal);
  struct Walker : pugi::xml_tree_walker {
    std::vector<std::string>* out;
    bool for_each(pugi::xml_node& node) override {
      if (node.type() != pugi::node_element || std::string_view(node.name()) != "version") return true;
      for (pugi::xml_node child : node.children()) {
        // Text counts when it comes before a child element; a version element without such text
        // adds no candidate.
        if (child.type() == pugi::node_element) break;
        if (child.type() == pugi::node_pcdata) {
          out->emplace_back(child.value());
          break;
        }
      }
      return true;
    }
  } walker;
  walker.out = &out;
  doc.traverse(walker);
}

}  // namespace

std::optional<std::string> match_loader_versions(const LoaderMetadata& metadata, std::string_view game_version,
                                                 bool stable) {
  const auto prefix = version_prefix(metadata.kind, game_version);
  if (!prefix) return std::nullopt;
  std::vector<std::string> candidates;
  collect_versions(metadata.primary, candidates);
  if (metadata.secondary) collect_versions(*metadata.secondary, candidates);
  std::array<std::uint16_t, 4> best{};
  std::optional<std::string> chosen;
  for (const std::string& candidate : candidates) {
    if (!candidate.starts_with(*prefix)) continue;
    // This filter applies to NeoForge names. For Forge both values of stable give the same result.
    if (stable && metadata.kind == LoaderKind::NeoForge &&
        (candidate.ends_with("-beta") || contains(candidate, "-alpha"))) {
      continue;
    }
    std::string_view key = std::string_view(candidate).substr(prefix->size());
    // The key is what follows the prefix, without its suffix: 21.1.77 under "21.1." gives {77, 0,
    // 0, 0}.
    key = key.substr(0, key.find('-'));
    auto parts = dotted_parts<4>(key, 1);
    if (!parts) continue;
    // The strict comparison keeps the first of two equal keys, so the primary list wins over the
    // secondary one.
    if (*parts > best) {
      best = *parts;
      chosen = candidate;
    }
  }
  return chosen;
}

std::optional<LoaderInstallReason> check_installed_layout(const ResolvedLoader& resolved, const Game& game,
                                                          const std::filesystem::path& libraries) {
  namespace fs = std::filesystem;
  const auto present = [](const fs::path& p) {
    std::error_code ec;
    // An error while looking counts as absent, so a path that cannot be examined is treated like a
    // missing file.
    return fs::exists(p, ec) && !ec;
  };
  const auto classified = [&](std::string_view classifier) -> std::optional<fs::path> {
    auto gav = gav_with_classifier(resolved.gav, classifier);
    if (!gav) return std::nullopt;
    return libraries / gav_file_path(*gav);
  };
  if (resolved.check_layout < 0) return std::nullopt;
  if (resolved.check_layout == 2) {
    if (auto universal = classified("universal"); universal && !present(*universal)) return LoaderInstallReason::MissingUniversal;
    const std::string v(gav_version(resolved.gav));
    if (present(libraries / "net" / "neoforged" / "minecraft-client-patched" / v / ("minecraft-client-patched-" + v + ".jar"))) {
      return std::nullopt;
    }
    return LoaderInstallReason::MissingPatchedClient;
  }
  if (auto client = classified("client"); client && !present(*client)) return LoaderInstallReason::MissingPatchedClient;
  if (auto universal = classified("universal"); universal && !present(*universal)) return LoaderInstallReason::MissingUniversal;
  std::optional<std::string> tool;
  // The value after the flag is part of the client file names below. A flag at the very end has no
  // value and is ignored, and a later pair replaces an earlier one.
  for (std::size_t i = 0; i < game.game_args.size(); ++i) {
    const std::string& a = game.game_args[i];
    if ((a == "--fml.neoFormVersion" || a == "--fml.mcpVersion")) {
      if (i + 1 >= game.game_args.size()) break;
      tool = game.game_args[++i];
    }
  }
  // Without that value the remaining file names cannot be built, so the check ends with no reason
  // to reinstall.
  if (!tool) return std::nullopt;
  const std::string& g = resolved.game_version;
  const fs::path client_dir = libraries / "net" / "minecraft" / "client";
  const std::string gt = g + "-" + *tool;
  if (!present(client_dir / gt / ("client-" + gt + "-srg.jar"))) return LoaderInstallReason::MissingClientSrg;
  if (resolved.check_layout == 1) {
    if (present(client_dir / gt / ("client-" + gt + "-extra.jar"))) return std::nullopt;
    return LoaderInstallReason::MissingClientExtra;
  }
  // Layout 0 expects the extra jar in the folder of the plain game version, such as client/1.14.4,
  // under either of two names. Layout 1 expects it in the folder that also carries the tool
  // version.
  if (present(client_dir / g / ("client-" + g + "-extra.jar")) || present(client_dir / g / ("client-" + g + "-extra-stable.jar"))) {
    return std::nullopt;
  }
  return LoaderInstallReason::MissingClientExtra;
}

}  // namespace tessellark
