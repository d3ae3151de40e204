#pragma once
// The installer archive and the processors of a modern install profile.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "tessellark/forge/loader.hpp"
#include "tessellark/forge/profile.hpp"

namespace tessellark {

// A zip archive on disk, read an entry at a time.
class ZipArchive {
 public:
  // Fails with the reader's message when the file is not a zip archive.
  static std::expected<ZipArchive, std::string> open(const std::filesystem::path& file);
  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  // Positions the archive at the entry; false when there is no such entry.
  bool find(std::string_view name);
  // The found entry's next bytes; 0 at its end.
  std::expected<std::size_t, std::string> read(char* buffer, std::size_t capacity);
  // Every entry name in archive order.
  std::vector<std::string> names();

 private:
  ZipArchive() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A name or path from the install profile, refused unless it stays below its folder.
BaseResult<std::filesystem::path> check_relative_path(std::string_view path);

LoaderResult<void> extract_installer_entry(const std::filesystem::path& archive_file, ZipArchive& archive,
                                           std::string_view entry, const std::filesystem::path& destination);
// The entry "maven/<repository path of gav>".
LoaderResult<void> extract_maven_entry(const std::filesystem::path& archive_file, ZipArchive& archive, const Gav& gav,
                                       const std::filesystem::path& destination);

std::optional<HexBytes> parse_sha1_hex(std::string_view text);
std::filesystem::path join_with_jar(const std::filesystem::path& folder, std::string_view name);
std::filesystem::path join_with_json(const std::filesystem::path& folder, std::string_view name);
std::filesystem::path append_to_path(const std::filesystem::path& path, std::string_view suffix);

// "Main-Class" of the jar's manifest; none without one.
LoaderResult<std::optional<std::string>> processor_main_class(const std::filesystem::path& jar);

struct DataValue {
  enum class Kind : std::uint8_t { Library, Literal, File };
  Kind kind = Kind::Literal;
  std::optional<Gav> library{};
  std::string literal{};
  std::filesystem::path file{};
};
using DataVariables = std::unordered_map<std::string, DataValue>;

// "{NAME}", "'quoted'", "\x" and "[gav]" forms; none when the argument cannot be expanded.
std::optional<std::string> expand_processor_arg(std::string_view argument, const std::filesystem::path& libraries_dir,
                                                const DataVariables& variables);

struct ProcessorRun {
  std::filesystem::path java;
  std::filesystem::path libraries_dir;
  bool check_outputs = true;
  std::chrono::milliseconds timeout = std::chrono::minutes(30);
};

// Runs the client's processors in order, each as its own Java process unless the handler
// does its work.
LoaderResult<void> run_install_processors(LoaderHandler& handler, const std::vector<InstallProcessor>& processors,
                                          const std::unordered_map<Gav, std::filesystem::path>& library_paths,
                                          const DataVariables& variables, const ProcessorRun& run);

}  // namespace tessellark
