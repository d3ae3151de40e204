/*
 * Gathers the native libraries a launch needs in one flat folder. Paths are first made Java
 * compatible, and the joined result determines the folder's name, so the same version with the
 * same files in the same order gets the same folder again. Jar and zip files are unpacked through
 * libarchive, keeping only shared libraries; other files are copied under a shortened name. The
 * first failure ends the work and leaves what was already written.
 */
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "common/crypto/uuid.hpp"
#include "folders.hpp"
#include "platform/file.hpp"
#include "platform/links.hpp"
#include "tessellark/base/files.hpp"
#include "tessellark/base/steps.hpp"

namespace tessellark {

namespace platform = halvenrod::platform;
using halvenrod::crypto::Uuid;

namespace {

// Must stay fixed. It is hashed together with the path list, so another value would give every set
// of files a new folder name.
constexpr Uuid::Octets kNativesNamespace = {0x8d, 0xf5, 0xa4, 0x64, 0x38, 0xde, 0x11, 0xec,
                                            0xaa, 0x66, 0x3f, 0xd6, 0x36, 0xee, 0x2e, 0xd7};

// "name.ext" with a non-empty name and exactly `a`, `b` or `c` after the last dot.
bool has_extension(std::string_view name, std::initializer_list<std::string_view> extensions) {
  // Only the part after the last dot counts, and case matters: "libx.so.1" has the extension "1"
  // and fails, as do ".so" and "X.DLL".
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  for (std::string_view e : extensions)
    if (ext == e) return true;
  return false;
}

// Lets unique_ptr free the libarchive handle on every return path of extract_archive.
struct ArchiveCloser {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

BaseResult<void> extract_archive(const std::filesystem::path& file, const std::filesystem::path& folder) {
  // Declared before the archive handle so that it is destroyed after it; libarchive reads through
  // this descriptor and does not close it.
  platform::File in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.is_open())
    return std::unexpected(BaseInstallError::context_error(platform::error_from_errno(errno), file.string()));
  std::unique_ptr<struct archive, ArchiveCloser> archive(archive_read_new());
  // Only the zip container is enabled, which also covers jar files. Another archive format ends in
  // an error.
  archive_read_support_format_zip(archive.get());
  archive_read_support_filter_all(archive.get());
  if (archive_read_open_fd(archive.get(), in.native_handle(), 8192) != ARCHIVE_OK)
    return std::unexpected(BaseInstallError::context_error(std::string(archive_error_string(archive.get())), file.string()));
  std::array<char, 8192> buffer;
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int status = archive_read_next_header(archive.get(), &entry);
    if (status == ARCHIVE_EOF) return {};
    // ARCHIVE_WARN still delivers a usable entry, so only worse results end the extraction.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      const char* text = archive_error_string(archive.get());
      return std::unexpected(BaseInstallError::context_error(std::string(text ? text : "invalid archive"),
                                                             fmt::format("entry: {}, from: {}", "?", file.string())));
    }
    const char* raw_name = archive_entry_pathname(entry);
    if (raw_name == nullptr) continue;
    const std::string_view name(raw_name);
    // Only the last component is used; a name that climbs out or is absolute is skipped.
    if (!safe_relative_path(name)) continue;
    // Folders inside the archive are dropped: "linux/x64/libfoo.so" is written as "libfoo.so". Two
    // entries with the same last component share a destination, and the later one overwrites the
    // earlier.
    const std::size_t slash = name.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    // This also skips directory entries: a name ending in "/" leaves an empty last component,
    // which has no extension.
    if (!has_extension(last, {"dll", "so", "dylib"})) continue;
    auto leaf = safe_file_name(last);
    if (!leaf) continue;
    const std::filesystem::path destination = folder / *leaf;
    // O_TRUNC replaces a file left by an earlier run. With O_NOFOLLOW the open fails if the
    // destination is a symbolic link, so nothing is written through it.
    platform::File out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!out.is_open())
      return std::unexpected(BaseInstallError::context_error(platform::error_from_errno(errno), destination.string()));
    const std::string context = fmt::format("extract: {}, from: {}, to: {}", name, file.string(), destination.string());
    for (;;) {
      const la_ssize_t n = archive_read_data(archive.get(), buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0) {
        // ARCHIVE_RETRY is negative but means the call may be repeated, so it must be told apart
        // from real errors.
        if (n == ARCHIVE_RETRY) continue;
        const char* text = archive_error_string(archive.get());
        return std::unexpected(BaseInstallError::context_error(std::string(text ? text : "read failed"), context));
      }
      if (auto ok = out.write_all(std::string_view(buffer.data(), static_cast<std::size_t>(n))); !ok)
        return std::unexpected(BaseInstallError::context_error(ok.error(), context));
    }
  }
}

// "liblwjgl.so.3.3.3" is copied as "liblwjgl.so".
std::string plain_native_name(const std::string& name) {
  // The end moves left one dot at a time until the part before it is "so". For "liblwjgl.so.3.3.3"
  // it goes 17, 15, 13, 11; there the part is "so", and the first 11 characters are returned. A
  // name without such a part, like "foo.dll", comes back unchanged.
  std::size_t end = name.size();
  for (;;) {
    const std::size_t dot = name.rfind('.', end == 0 ? 0 : end - 1);
    if (dot == std::string::npos) return name;
    if (name.compare(dot + 1, end - dot - 1, "so") == 0) return name.substr(0, end);
    // Nothing stands before a dot at position 0, so the search has to stop here.
    if (dot == 0) return name;
    end = dot;
  }
}

}  // namespace

BaseResult<std::filesystem::path> extract_natives(const BaseInstaller& installer, InstallHandler& handler,
                                                  std::vector<std::filesystem::path>& class_files,
                                                  std::vector<std::filesystem::path>& natives_files) {
  // Collects all paths, class files first and then natives. A changed path or a changed order
  // therefore leads to a different folder.
  std::string name;
  for (auto* list : {&class_files, &natives_files}) {
    for (std::filesystem::path& file : *list) {
      auto java = java_compatible_path(file);
      if (!java) return std::unexpected(std::move(java.error()));
      // Writes the converted path back into the caller's list, so whatever uses the lists
      // afterwards sees the same paths that were hashed here.
      file = std::move(*java);
      name += file.native();
    }
  }
  const Uuid uuid = Uuid::name_v5(Uuid(kNativesNamespace), name);
  const std::filesystem::path folder = installer.bin_dir / fmt::format("{}-{}", installer.version, uuid.to_string());
  if (auto ok = detail::make_dirs(folder); !ok) return std::unexpected(create_dir_error(ok.error(), folder));

  for (const std::filesystem::path& file : natives_files) {
    const std::string file_name = file.filename().string();
    // A path that ends in a slash has no file name and is skipped.
    if (file_name.empty()) continue;
    if (file_name.size() > 4 && has_extension(file_name, {"jar", "zip"})) {
      if (auto ok = extract_archive(file, folder); !ok) return std::unexpected(std::move(ok.error()));
      continue;
    }
    const std::filesystem::path destination = folder / plain_native_name(file_name);
    if (auto ok = platform::copy_file(file, destination); !ok)
      return std::unexpected(BaseInstallError::context_error(
          ok.error(), fmt::format("copy: {}, to: {}", file.string(), destination.string())));
  }
  // The event points at a local variable, so a handler that needs the path after the call must
  // copy it.
  handler.on_event(event::NativesDone{&folder});
  return folder;
}

}  // namespace tessellark
