/*
 * Reads zip archives through libarchive, copies installer entries to disk, finds a jar's main
 * class and expands the argument syntax of install profiles. A successful find leaves the reader
 * at its entry, and read then hands out that entry's bytes until it returns 0, so every copy loop
 * depends on a find just before it. Failures travel as return values: a missing installer entry
 * has its own error kind, while file and read errors carry a path or entry name as context.
 */
#include "tessellark/forge/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace tessellark {

namespace platform = halvenrod::platform;

// Owns the libarchive handle. The pointer is null whenever nothing is open, so close can run twice
// without freeing the handle again.
struct ZipArchive::Impl {
  std::filesystem::path file;
  struct archive* a = nullptr;

  ~Impl() { close(); }
  void close() {
    if (a) archive_read_free(a);
    a = nullptr;
  }
  // libarchive reads forward only: every lookup starts again at the front.
  std::expected<void, std::string> reopen() {
    close();
    a = archive_read_new();
    archive_read_support_format_zip(a);
    if (archive_read_open_filename(a, file.c_str(), 8192) != ARCHIVE_OK) {
      // The text is copied before close, because archive_error_string points into the handle that
      // close frees.
      std::string message = archive_error_string(a) ? archive_error_string(a) : "not a zip archive";
      close();
      return std::unexpected(std::move(message));
    }
    return {};
  }
};

std::expected<ZipArchive, std::string> ZipArchive::open(const std::filesystem::path& file) {
  ZipArchive out;
  out.impl_ = std::make_unique<Impl>();
  out.impl_->file = file;
  if (auto ok = out.impl_->reopen(); !ok) return std::unexpected(ok.error());
  // The first header proves the file is an archive.
  struct archive_entry* entry = nullptr;
  const int r = archive_read_next_header(out.impl_->a, &entry);
  // ARCHIVE_EOF passes, so an archive without entries still opens. The header consumed here is not
  // lost to callers, as find and names both start again at the front.
  if (r != ARCHIVE_OK && r != ARCHIVE_EOF) {
    return std::unexpected(std::string(archive_error_string(out.impl_->a) ? archive_error_string(out.impl_->a)
                                                                          : "not a zip archive"));
  }
  return out;
}

// These are defaulted here rather than in the header because unique_ptr needs the complete Impl to
// delete it.
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

// Names are compared exactly, case included, and the first of several equal names wins. A failed
// reopen gives false too, so the caller cannot tell it from a missing entry.
bool ZipArchive::find(std::string_view name) {
  if (!impl_->reopen()) return false;
  struct archive_entry* entry = nullptr;
  while (archive_read_next_header(impl_->a, &entry) == ARCHIVE_OK) {
    const char* path = archive_entry_pathname(entry);
    if (path && name == path) return true;
  }
  return false;
}

// Listing moves the reader, so a call between find and read loses the found entry. A failed reopen
// gives an empty list.
std::vector<std::string> ZipArchive::names() {
  std::vector<std::string> out;
  if (!impl_->reopen()) return out;
  struct archive_entry* entry = nullptr;
  while (archive_read_next_header(impl_->a, &entry) == ARCHIVE_OK) {
    if (const char* path = archive_entry_pathname(entry)) out.emplace_back(path);
  }
  return out;
}

std::expected<std::size_t, std::string> ZipArchive::read(char* buffer, std::size_t capacity) {
  const la_ssize_t n = archive_read_data(impl_->a, buffer, capacity);
  // Errors come back as negative numbers and must be caught before the cast, which would turn them
  // into huge sizes.
  if (n < 0) return std::unexpected(std::string(archive_error_string(impl_->a) ? archive_error_string(impl_->a) : "read error"));
  return static_cast<std::size_t>(n);
}

BaseResult<std::filesystem::path> check_relative_path(std::string_view path) {
  // Both separators count, as in the archives' own paths.
  if (path.find('\\') != std::string_view::npos || (path.size() >= 2 && path[1] == ':')) {
    return std::unexpected(BaseInstallError::context_error(platform::make_error(platform::ErrorKind::InvalidArgument, std::string(kUnsafePathMessage)), std::string(path)));
  }
  // An empty path is accepted and stays empty.
  if (path.empty()) return std::filesystem::path();
  return safe_relative_path(path);
}

LoaderResult<void> extract_installer_entry(const std::filesystem::path& archive_file, ZipArchive& archive,
                                           std::string_view entry, const std::filesystem::path& destination) {
  // The lookup comes before any work on disk, so a missing entry creates neither folder nor file.
  // It also positions the archive for the read loop below.
  if (!archive.find(entry)) return std::unexpected(LoaderError::of(LoaderError::Kind::InstallerEntryNotFound, std::string(entry)));
  std::error_code ec;
  std::filesystem::create_directories(destination.parent_path(), ec);
  if (ec) {
    return std::unexpected(LoaderError::from(
        BaseInstallError::context_error(platform::error_from_errno(ec.value()), destination.parent_path().string())));
  }
  // Never through a link: the destination is a file of ours or nothing.
  const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    return std::unexpected(LoaderError::from(BaseInstallError::context_error(platform::error_from_errno(errno), destination.string())));
  }
  platform::File out(fd);
  const auto fail = [&](ErrorSource source) {
    return std::unexpected(LoaderError::from(BaseInstallError::context_error(
        std::move(source), fmt::format("extract: {}, from: {}", entry, archive_file.string()))));
  };
  char buffer[8192];
  for (;;) {
    auto n = archive.read(buffer, sizeof buffer);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    if (auto ok = out.write_all(std::string_view(buffer, *n)); !ok) return fail(ok.error());
  }
  return {};
}

LoaderResult<void> extract_maven_entry(const std::filesystem::path& archive_file, ZipArchive& archive, const Gav& gav,
                                       const std::filesystem::path& destination) {
  std::string name = "maven/";
  // The coordinate's path is added behind the prefix already in name.
  gav_url_path(gav, name);
  return extract_installer_entry(archive_file, archive, name, destination);
}

std::optional<HexBytes> parse_sha1_hex(std::string_view text) {
  auto decoded = decode_hex_bytes(text);
  if (!decoded) return std::nullopt;
  return *decoded;
}

std::filesystem::path join_with_jar(const std::filesystem::path& folder, std::string_view name) {
  return append_to_path(folder / std::string(name), ".jar");
}
std::filesystem::path join_with_json(const std::filesystem::path& folder, std::string_view name) {
  return append_to_path(folder / std::string(name), ".json");
}
std::filesystem::path append_to_path(const std::filesystem::path& path, std::string_view suffix) {
  return std::filesystem::path(path.native() + std::string(suffix));
}

LoaderResult<std::optional<std::string>> processor_main_class(const std::filesystem::path& jar) {
  // Checked first so that a missing or unreadable jar is reported with its errno instead of the
  // zip reader's text.
  if (::access(jar.c_str(), R_OK) != 0) {
    return std::unexpected(LoaderError::from(BaseInstallError::context_error(platform::error_from_errno(errno), jar.string())));
  }
  auto archive = ZipArchive::open(jar);
  if (!archive) return std::unexpected(LoaderError::from(BaseInstallError::context_error(archive.error(), jar.string())));
  // A jar without a manifest is not an error here; run_install_processors turns the empty result
  // into ProcessorMainClassNotFound.
  if (!archive->find("META-INF/MANIFEST.MF")) return std::optional<std::string>{};
  std::string manifest;
  char buffer[8192];
  for (;;) {
    auto n = archive->read(buffer, sizeof buffer);
    if (!n) return std::optional<std::string>{};
    if (*n == 0) break;
    manifest.append(buffer, *n);
    // The size is tested after the append, so the text can pass 1 MiB by up to one buffer. The
    // search then runs on what was read.
    if (manifest.size() > (1u << 20)) break;  // a manifest is a few lines
  }
  std::size_t start = 0;
  while (start < manifest.size()) {
    std::size_t end = manifest.find('\n', start);
    // The end lies one past the newline, so start moves forward on every round. A last line
    // without a newline ends at the end of the text.
    end = end == std::string::npos ? manifest.size() : end + 1;
    std::string_view line(manifest.data() + start, end - start);
    // The prefix is 12 characters with its space and is matched by case. "Main-Class: a.B\r\n"
    // leaves "a.B" once the line break is trimmed, and the first such line wins.
    if (line.starts_with("Main-Class: ")) {
      std::string_view value = line.substr(12);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' || value.back() == '\n'))
        value.remove_suffix(1);
      return std::optional<std::string>(std::string(value));
    }
    start = end;
  }
  return std::optional<std::string>{};
}

namespace {

// The file of a coordinate below the libraries folder, when its parts stay below it.
std::optional<std::string> library_file(const Gav& gav, const std::filesystem::path& libraries_dir) {
  const std::filesystem::path relative = gav_file_path(gav);
  // A refused path gives none, which makes the whole argument count as not expandable.
  if (!check_relative_path(relative.string())) return std::nullopt;
  return (libraries_dir / relative).string();
}

}  // namespace

std::optional<std::string> expand_processor_arg(std::string_view argument, const std::filesystem::path& libraries_dir,
                                                const DataVariables& variables) {
  // The brackets must enclose the whole argument. "[a:b:1]x" goes through the loop below instead
  // and keeps its brackets as plain text.
  if (argument.size() >= 2 && argument.front() == '[' && argument.back() == ']') {
    auto gav = parse_gav(argument.substr(1, argument.size() - 2));
    if (!gav) return std::nullopt;
    return library_file(*gav, libraries_dir);
  }
  // Plain text goes straight to output, while key and quoted text waits in pending for its closing
  // character. With ROOT as the literal /tmp, "{ROOT}/x" gives "/tmp/x"; "'a{b}'" gives "a{b}",
  // because braces mean nothing inside quotes.
  enum class State { Plain, Key, Quote } state = State::Plain;
  std::string output;
  std::string pending;
  for (std::size_t i = 0; i < argument.size(); ++i) {
    char c = argument[i];
    if (c == '\\') {
      // A backslash takes the next character literally in every state, so "\{" does not open a
      // key. At the very end it has nothing to escape, and the argument is refused.
      if (i + 1 >= argument.size()) return std::nullopt;
      c = argument[++i];
      (state == State::Plain ? output : pending) += c;
      continue;
    }
    if (c == '{' && state == State::Plain) {
      state = State::Key;
      pending.clear();
    } else if (c == '}' && state == State::Key) {
      auto found = variables.find(pending);
      // One unknown name fails the whole argument; no partly expanded text is returned.
      if (found == variables.end()) return std::nullopt;
      const DataValue& value = found->second;
      switch (value.kind) {
        case DataValue::Kind::Library: {
          auto file = library_file(*value.library, libraries_dir);
          if (!file) return std::nullopt;
          output += *file;
          break;
        }
        // Inserted values are not scanned again, so braces or quotes inside them stay as they are.
        case DataValue::Kind::Literal: output += value.literal; break;
        case DataValue::Kind::File: output += value.file.string(); break;
      }
      pending.clear();
      state = State::Plain;
    } else if (c == '\'' && state == State::Plain) {
      state = State::Quote;
      pending.clear();
    } else if (c == '\'' && state == State::Quote) {
      output += pending;
      pending.clear();
      state = State::Plain;
    } else {
      (state == State::Plain ? output : pending) += c;
    }
  }
  return output;
}

}  // namespace tessellark
