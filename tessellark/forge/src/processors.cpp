/*
 * Runs the client's install processors in list order and stops at the first error. For each one it
 * finds the jar and class path among the libraries, expands the arguments and offers the work to
 * the handler, starting a Java process only when the handler declines. With check_outputs set, the
 * listed output hashes are then checked, whoever did the work.
 */
#include <fmt/format.h>

#include "tessellark/base/files.hpp"
#include "tessellark/base/java.hpp"
#include "tessellark/base/templating.hpp"
#include "tessellark/forge/archive.hpp"

namespace tessellark {

namespace platform = halvenrod::platform;

namespace {

// A missing list of sides means every side, while an empty list matches none and the processor is
// skipped.
bool runs_on_client(const InstallProcessor& processor) {
  if (!processor.sides) return true;
  return std::find(processor.sides->begin(), processor.sides->end(), InstallSide::Client) != processor.sides->end();
}

LoaderError processor_error(LoaderError::Kind kind, const Gav& jar) {
  LoaderError e = LoaderError::of(kind);
  e.jar = jar;
  return e;
}

}  // namespace

LoaderResult<void> run_install_processors(LoaderHandler& handler, const std::vector<InstallProcessor>& processors,
                                          const std::unordered_map<Gav, std::filesystem::path>& library_paths,
                                          const DataVariables& variables, const ProcessorRun& run) {
  for (const InstallProcessor& processor : processors) {
    if (!runs_on_client(processor)) continue;
    auto jar = library_paths.find(processor.jar);
    if (jar == library_paths.end()) return std::unexpected(processor_error(LoaderError::Kind::ProcessorJarNotFound, processor.jar));
    auto main_class = processor_main_class(jar->second);
    if (!main_class) return std::unexpected(std::move(main_class.error()));
    // There are two layers: the outer result fails when the jar cannot be read, and the inner one
    // is empty when no main class was found.
    if (!*main_class) return std::unexpected(processor_error(LoaderError::Kind::ProcessorMainClassNotFound, processor.jar));

    // The processor's own jar leads the class path. It has to be listed, because Java is started
    // with -cp and a class name, not with -jar.
    std::vector<std::filesystem::path> class_files{jar->second};
    for (const Gav& entry : processor.classpath) {
      auto found = library_paths.find(entry);
      if (found == library_paths.end()) {
        LoaderError e = processor_error(LoaderError::Kind::ProcessorClasspathNotFound, processor.jar);
        e.classpath = entry;
        return std::unexpected(std::move(e));
      }
      class_files.push_back(found->second);
    }
    auto classpath = join_classpath(class_files);
    if (!classpath) return std::unexpected(LoaderError::from(std::move(classpath.error())));

    std::optional<std::string_view> task;
    // Only a leading pair counts: "--task", "X" reports X. The text is the unexpanded argument and
    // points into the processor's own list.
    if (processor.args.size() >= 2 && processor.args[0] == "--task") task = processor.args[1];
    handler.on_event(event::LoaderProcessorRunning{&processor.jar, task});

    std::vector<std::string> arguments;
    arguments.reserve(processor.args.size());
    for (const std::string& arg : processor.args) {
      auto expanded = expand_processor_arg(arg, run.libraries_dir, variables);
      // An argument that cannot be expanded is passed on unchanged and does not stop the install.
      arguments.push_back(expanded ? std::move(*expanded) : arg);
    }

    // The handler gets the expanded arguments without class path or main class. True skips the
    // process but not the output check.
    auto done = handler.on_processor(arguments);
    if (!done) {
      return std::unexpected(LoaderError::from(BaseInstallError::context_error(std::move(done.error()), "launcher processor transport")));
    }
    if (!*done) {
      platform::Command command;
      command.program = run.java;
      command.args = {"-cp", *classpath, **main_class};
      // The processor's arguments must follow the main class, since Java would take anything
      // before it as its own option.
      command.args.insert(command.args.end(), arguments.begin(), arguments.end());
      command.environment = java_process_environment();
      command.std_in = platform::Stdio::Null;
      auto captured = platform::run_and_capture(std::move(command), run.timeout);
      if (!captured) {
        return std::unexpected(LoaderError::from(
            BaseInstallError::context_error(std::move(captured.error()), fmt::format("spawn: {}", run.java.string()))));
      }
      if (!captured->status.success()) {
        LoaderError e = processor_error(LoaderError::Kind::ProcessorFailed, processor.jar);
        // The timed_out flag goes along so that a run ended by the timeout can be told from one
        // that failed by itself.
        e.output = ProcessorOutput{captured->status, std::move(captured->std_out), std::move(captured->std_err),
                                   captured->timed_out};
        return std::unexpected(std::move(e));
      }
    }

    if (!run.check_outputs) continue;
    // File and hash are both argument templates. A pair is checked only when both expand and the
    // hash decodes as hex; other pairs are passed over.
    for (const auto& [file_arg, hash_arg] : processor.outputs) {
      auto file = expand_processor_arg(file_arg, run.libraries_dir, variables);
      if (!file) continue;
      auto hash = expand_processor_arg(hash_arg, run.libraries_dir, variables);
      if (!hash) continue;
      auto sha1 = parse_sha1_hex(*hash);
      if (!sha1) continue;
      auto fine = check_file(*file, std::nullopt, sha1, false);
      if (!fine) return std::unexpected(LoaderError::from(std::move(fine.error())));
      // An error above means the check itself could not be done; false means the file does not
      // match, and the expected hash is reported with it.
      if (!*fine) {
        LoaderError e = processor_error(LoaderError::Kind::ProcessorOutputMismatch, processor.jar);
        e.file = *file;
        e.expected_sha1 = *sha1;
        return std::unexpected(std::move(e));
      }
    }
  }
  return {};
}

}  // namespace tessellark
