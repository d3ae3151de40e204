/*
 * Runs a whole installation and produces the command line parts of the game. base_install loads
 * the version hierarchy, lets the library, logger, asset and Java steps check what is on disk and
 * queue what is lacking in one shared DownloadBatch, then downloads that batch once. The steps
 * that use the files, such as unpacking natives, placing asset copies and resolving paths, come
 * after the download. Where a single value is needed from the hierarchy, the version nearest to
 * the chosen one supplies it. game_command turns the finished Game into a process to start.
 */
#include "tessellark/base/installer.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "common/text/utf8.hpp"
#include "platform/known_folders.hpp"
#include "tessellark/base/files.hpp"
#include "tessellark/base/java.hpp"
#include "tessellark/base/rules.hpp"
#include "tessellark/base/steps.hpp"
#include "tessellark/base/templating.hpp"
#include "tessellark/download/blocking.hpp"

namespace tessellark {

std::uint8_t event_kind(const InstallEvent& event) {
  return std::visit([](const auto& e) { return std::remove_cvref_t<decltype(e)>::kKind; }, event);
}

// Worked out on the first call and kept for the life of the process, including the case where no
// data folder was found. Later changes to the environment have no effect.
const std::optional<std::filesystem::path>& default_main_dir() {
  static const std::optional<std::filesystem::path> dir = []() -> std::optional<std::filesystem::path> {
    auto data = halvenrod::platform::data_home();
    if (!data) return std::nullopt;
    return *data / ".minecraft";
  }();
  return dir;
}

// Fills in the folders only. The caller still has to set version, because load_hierarchy rejects
// an empty one.
BaseInstaller base_installer_new(const std::filesystem::path& main) {
  BaseInstaller installer;
  installer.versions_dir = main / "versions";
  installer.libraries_dir = main / "libraries";
  installer.assets_dir = main / "assets";
  installer.jvm_dir = main / "jvm";
  installer.bin_dir = main / "bin";
  installer.mc_dir = main;
  return installer;
}

// The order is fixed by the java launcher: what stands before the main class is an option for the
// JVM, and what follows it goes to the game.
halvenrod::platform::Command game_command(const Game& game) {
  halvenrod::platform::Command command;
  command.program = game.jvm_file;
  command.working_dir = game.mc_dir;
  command.args.reserve(game.jvm_args.size() + 1 + game.game_args.size());
  command.args.insert(command.args.end(), game.jvm_args.begin(), game.jvm_args.end());
  command.args.push_back(game.main_class);
  command.args.insert(command.args.end(), game.game_args.begin(), game.game_args.end());
  return command;
}

namespace {

// Writes elapsed times to stderr when the environment asks for them. The times count from
// construction, so each line shows the total so far and not the length of one phase.
class Trace {
 public:
  Trace() : on_(trace_on()), start_(std::chrono::steady_clock::now()) { phase("start"); }
  void phase(std::string_view name) const {
    if (!on_) return;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
    std::fputs(fmt::format("HALVENROD_VERIFY_RUNTIME phase={} elapsed_ms={}\n", name, elapsed).c_str(), stderr);
  }

 private:
  static bool trace_on() {
    const char* value = std::getenv("HALVENROD_VERIFY_HTTP");
    return value != nullptr && std::string_view(value) == "1";
  }
  bool on_;
  std::chrono::steady_clock::time_point start_;
};

struct Logger {
  std::string argument;
  std::filesystem::path file;
};

// Takes the "client" logging entry of the nearest version that has one. A config file that is
// absent or does not match is only queued here, so LoggerDone can be sent before the file exists,
// and the returned path may be read only after the download. An empty optional means no version
// asks for a logger.
BaseResult<std::optional<Logger>> check_logger(const BaseInstaller& installer, InstallHandler& handler,
                                               const std::vector<HierarchyEntry>& hierarchy, DownloadBatch& batch) {
  const VersionLogging* logging = nullptr;
  for (const HierarchyEntry& version : hierarchy) {
    if (auto it = version.metadata.logging.find("client"); it != version.metadata.logging.end()) {
      logging = &it->second;
      break;
    }
  }
  if (logging == nullptr) {
    handler.on_event(event::LoggerNone{});
    return std::optional<Logger>();
  }
  const std::string& id = logging->file.id;
  handler.on_event(event::LoggerBegin{id});
  auto name = safe_file_name(id);
  if (!name) return std::unexpected(std::move(name.error()));
  std::filesystem::path file = installer.assets_dir / "log_configs" / *name;
  const Download& download = logging->file.download;
  auto valid = check_file(file, download.size, download.sha1, false);
  if (!valid) return std::unexpected(std::move(valid.error()));
  if (!*valid) {
    Entry& entry = push_entry(batch, download.url, file);
    entry.expected_size = download.size;
    entry.expected_sha1 = download.sha1;
  }
  handler.on_event(event::LoggerDone{id});
  return std::optional<Logger>(Logger{logging->argument, std::move(file)});
}

// Settles which Java version the game needs, then looks for it in the order the policy sets. Files
// of a vendor runtime may only be queued in batch, so the returned Jvm is not necessarily ready to
// run yet.
BaseResult<Jvm> choose_java(const BaseInstaller& installer, InstallHandler& handler,
                            const std::vector<HierarchyEntry>& hierarchy, DownloadBatch& batch) {
  std::uint32_t major = 8;
  // Used when no version in the hierarchy states a Java version.
  std::optional<std::string> component = "jre-legacy";
  for (const HierarchyEntry& version : hierarchy) {
    if (version.metadata.javaVersion) {
      major = version.metadata.javaVersion->majorVersion;
      // A version may give a major number without a component; the component is then derived from
      // the number and may still be empty.
      component = version.metadata.javaVersion->component ? version.metadata.javaVersion->component
                                                          : component_for_major(major);
      break;
    }
  }
  handler.on_event(event::JvmBegin{major});

  // With no component there is nothing to install, which counts as not found and not as an error,
  // so a policy with a fallback can go on.
  auto vendor = [&]() -> BaseResult<std::optional<Jvm>> {
    if (!component) return std::optional<Jvm>();
    return install_vendor_jvm(installer, handler, *component, batch);
  };
  std::optional<Jvm> jvm;
  using Kind = JvmPolicy::Kind;
  switch (installer.jvm_policy.kind) {
    // The configured file is taken whatever the probe says. If it gives no version or an
    // unsuitable one, the install continues and JvmDone reports it as not compatible.
    case Kind::Static: {
      std::vector<Jvm> one{Jvm{installer.jvm_policy.file, {}, {}, {}, {}}};
      probe_java_versions(one, major);
      jvm = std::move(one.front());
      break;
    }
    case Kind::System:
      jvm = find_java_candidates(handler, major);
      break;
    case Kind::GameMaker: {
      auto found = vendor();
      if (!found) return std::unexpected(std::move(found.error()));
      jvm = std::move(*found);
      break;
    }
    case Kind::SystemThenGameMaker: {
      jvm = find_java_candidates(handler, major);
      if (!jvm) {
        auto found = vendor();
        if (!found) return std::unexpected(std::move(found.error()));
        jvm = std::move(*found);
      }
      break;
    }
    case Kind::GameMakerThenSystem: {
      if (component) {
        auto found = vendor();
        // The fallback is for a vendor runtime that is not available. An error while installing
        // one ends the search and does not lead to the system's Java.
        if (!found) return std::unexpected(std::move(found.error()));
        jvm = std::move(*found);
      }
      if (!jvm) jvm = find_java_candidates(handler, major);
      break;
    }
  }
  if (!jvm) return std::unexpected(BaseInstallError::jvm_not_found(major));
  std::optional<std::string_view> version;
  if (jvm->version) version = *jvm->version;
  handler.on_event(event::JvmDone{jvm->version.has_value() && jvm->compatible.has_value(), version, &jvm->file});
  return std::move(*jvm);
}

}  // namespace

BaseResult<Game> base_install(const BaseInstaller& installer, InstallHandler& handler) {
  const Trace trace;
  FeatureSet features;
  // The handler can change the features through this pointer. They must be settled before the
  // libraries and arguments are selected, since both depend on them.
  handler.on_event(event::FeaturesEditable{&features});
  handler.on_event(event::FeaturesFinal{&features});

  auto hierarchy = load_hierarchy(installer, handler);
  if (!hierarchy) return std::unexpected(std::move(hierarchy.error()));
  trace.phase("hierarchy_checked");

  DownloadBatch batch;
  auto files = collect_libraries(installer, *hierarchy, features, handler, batch);
  if (!files) return std::unexpected(std::move(files.error()));
  trace.phase("libraries_checked");

  auto logger = check_logger(installer, handler, *hierarchy, batch);
  if (!logger) return std::unexpected(std::move(logger.error()));
  trace.phase("logger_checked");

  // The Java runtime is checked while the asset objects are: each alone leaves cores idle
  // at its start and its end. Both phases are traced once both are done, in the order a
  // reader of the trace expects.
  std::optional<BaseResult<Jvm>> chosen;
  // The result goes into chosen because install_assets runs this as a plain callable. A Java error
  // waits there until the asset result has been looked at, so an asset error is reported first.
  auto java_step = [&] { chosen = choose_java(installer, handler, *hierarchy, batch); };
  auto assets = install_assets(installer, handler, *hierarchy, batch, java_step);
  if (!assets) return std::unexpected(std::move(assets.error()));
  // Covers the case where install_assets returned without running the step.
  if (!chosen) java_step();
  trace.phase("assets_checked");
  auto& jvm = *chosen;
  if (!jvm) return std::unexpected(std::move(jvm.error()));
  trace.phase("jvm_checked");

  std::optional<std::string> main_class;
  for (const HierarchyEntry& version : *hierarchy) {
    if (version.metadata.mainClass) {
      main_class = version.metadata.mainClass;
      break;
    }
  }
  if (!main_class) return std::unexpected(BaseInstallError::main_class_not_found());

  // With nothing to fetch there are no download events, and so no chance for the handler to cancel
  // here.
  if (!batch.entries.empty()) {
    bool cancel = false;
    handler.on_event(event::ResourcesDownloadBegin{&cancel});
    if (cancel) return std::unexpected(BaseInstallError::download_cancelled());
    DownloadProgressEvent progress(handler);
    auto result = download_batch_blocking(batch, progress);
    if (!result) return std::unexpected(BaseInstallError::context_error(std::move(result.error()), "download resources"));
    // A batch can finish as a whole and still have failed entries. One is enough to stop, before
    // later steps meet a missing file.
    if (!result->failed.empty()) return std::unexpected(BaseInstallError::download_failed(std::move(*result)));
    handler.on_event(event::ResourcesDownloadDone{});
  }

  // Must follow the download, as the archives it unpacks may have just arrived.
  auto natives = extract_natives(installer, handler, files->class_files, files->natives_files);
  if (!natives) return std::unexpected(std::move(natives.error()));

  if (*assets) {
    if (auto ok = place_asset_copies(installer.mc_dir, (*assets)->copies); !ok) return std::unexpected(std::move(ok.error()));
  }
  if (auto ok = create_jvm_links(*jvm); !ok) return std::unexpected(std::move(ok.error()));

  std::vector<std::string> jvm_args;
  std::vector<std::string> game_args;
  for (const HierarchyEntry& version : *hierarchy) {
    if (version.metadata.arguments) {
      collect_arguments(jvm_args, version.metadata.arguments->jvm, features);
      collect_arguments(game_args, version.metadata.arguments->game, features);
      continue;
    }
    // Reached only by a version without the newer arguments field. Its single string replaces
    // everything gathered from the versions before it and ends the walk. With newer arguments, by
    // contrast, each version adds its own to the lists, the chosen version first.
    if (version.metadata.minecraftArguments) {
      jvm_args = legacy_jvm_arguments();
      game_args.clear();
      game_args = halvenrod::text::split_unicode_whitespace(*version.metadata.minecraftArguments);
      break;
    }
  }
  // Added after the loop because the legacy case above assigns jvm_args anew and would drop it.
  if (*logger) {
    auto path = java_compatible_path((*logger)->file);
    if (!path) return std::unexpected(std::move(path.error()));
    jvm_args.push_back(replace_path_placeholder((*logger)->argument, path->native()));
  }

  BaseValues values;
  values.natives_directory = *natives;
  for (auto [from, to] : {std::pair{&installer.mc_dir, &values.game_directory},
                          std::pair{&installer.libraries_dir, &values.library_directory},
                          std::pair{&installer.assets_dir, &values.assets_root}}) {
    auto path = java_compatible_path(*from);
    if (!path) return std::unexpected(std::move(path.error()));
    *to = std::move(*path);
  }
  // Made absolute because game_command starts the process in another folder. A PATH search can
  // yield the bare relative path "java", which would mean a different file there.
  auto java = java_compatible_path(jvm->file);
  if (!java) return std::unexpected(std::move(java.error()));
  if (*assets) {
    values.assets_index_name = (*assets)->index_id;
    if ((*assets)->copies) {
      auto path = java_compatible_path((*assets)->copies->virtual_dir);
      if (!path) return std::unexpected(std::move(path.error()));
      values.game_assets = std::move(*path);
    }
  }
  // The front entry is the version that was asked for, not an ancestor.
  values.version_name = hierarchy->front().id;
  for (const HierarchyEntry& version : *hierarchy) {
    if (version.metadata.type) {
      values.version_type = std::string(version_type_text(*version.metadata.type));
      break;
    }
  }
  values.launcher_name = installer.launcher_name;
  values.launcher_version = installer.launcher_version;
  values.class_files = files->class_files;
  // Joined only to learn of an error; the text is discarded. Doing it here reports a class path
  // that cannot be joined before the placeholders are filled in.
  if (auto joined = join_classpath(values.class_files); !joined) return std::unexpected(std::move(joined.error()));
  replace_base_placeholders(jvm_args, values);
  replace_base_placeholders(game_args, values);

  // The values are moved out, so this has to come after both replacements above.
  return Game{std::move(*java), std::move(values.game_directory), std::move(*main_class), std::move(jvm_args),
              std::move(game_args)};
}

}  // namespace tessellark
