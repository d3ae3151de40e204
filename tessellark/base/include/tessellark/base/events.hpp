/*
 * Defines what an install tells the outside while it runs: small payload structs, gathered in one
 * closed variant, and the one-method interface that receives them. Information flows out through
 * views and const pointers; answers flow back through the non-const pointers, since on_event
 * returns nothing. The adapters at the end plug into this path: one drops events, one turns
 * download progress into events, and one relays events to another object.
 */
#pragma once
// Events of an install and the handler that receives them. Payload views and pointers are
// valid only during the handler call; the pointer members let the handler change the
// installer's own data before it goes on.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tessellark/download/entry.hpp"
#include "tessellark/records/download.hpp"
#include "tessellark/records/gav.hpp"
#include "tessellark/records/version_metadata.hpp"

namespace tessellark {

using FeatureSet = std::set<std::string, std::less<>>;

// One loaded version of an inheritsFrom chain.
struct HierarchyEntry {
  std::string id;
  std::filesystem::path folder;
  VersionMetadata metadata;
};

// Both path and download are optional, so code reading an entry has to cope with either being
// absent; only gav has no such empty state.
struct LibraryEntry {
  std::optional<std::string> path;
  std::optional<Download> download;
  Gav gav;
  bool natives = false;
  // Compares member by member, so two entries with the same gav still differ when their natives
  // flag, path or download differs.
  friend bool operator==(const LibraryEntry&, const LibraryEntry&) = default;
};

namespace event {
// In these structs kKind is static: it takes no room in an event and no place in brace
// initialisation, so the first value in the braces goes to the first real member. The non-const
// pointer here lets a handler edit the set, while the const one in the next struct only lets it
// look.
struct FeaturesEditable { static constexpr std::uint8_t kKind = 0; FeatureSet* features; };
struct FeaturesFinal { static constexpr std::uint8_t kKind = 1; const FeatureSet* features; };
struct HierarchyBegin { static constexpr std::uint8_t kKind = 2; std::string_view root_version; };
struct HierarchyDone { static constexpr std::uint8_t kKind = 3; const std::vector<HierarchyEntry>* versions; };
struct VersionFileBegin { static constexpr std::uint8_t kKind = 4; std::string_view version; const std::filesystem::path* file; };
struct VersionFileMissing {
  static constexpr std::uint8_t kKind = 5;
  std::string_view version;
  const std::filesystem::path* file;
  // The handler answers by writing through this pointer. Copying the event copies the pointer, so
  // a write made from a copy still reaches the sender's flag.
  bool* retry;
};
struct VersionFileDone { static constexpr std::uint8_t kKind = 6; std::string_view version; const std::filesystem::path* file; };
// Carries the client jar's path, like ClientJarDone.
struct ClientJarBegin { static constexpr std::uint8_t kKind = 7; const std::filesystem::path* file; };
struct ClientJarDone { static constexpr std::uint8_t kKind = 8; const std::filesystem::path* file; };
struct LibrariesBegin { static constexpr std::uint8_t kKind = 9; };
// The handler may add, remove or reorder entries in place. Growing the vector can move its
// elements, so references to entries taken before an insertion must not be used after it.
struct LibrariesEditable { static constexpr std::uint8_t kKind = 10; std::vector<LibraryEntry>* libraries; };
struct LibrariesFinal { static constexpr std::uint8_t kKind = 11; const std::vector<LibraryEntry>* libraries; };
// Two separate lists, so a file put into the wrong one is not caught by the types: both hold plain
// paths.
struct LibraryFilesEditable {
  static constexpr std::uint8_t kKind = 12;
  std::vector<std::filesystem::path>* class_files;
  std::vector<std::filesystem::path>* natives_files;
};
struct LibraryFilesFinal {
  static constexpr std::uint8_t kKind = 13;
  const std::vector<std::filesystem::path>* class_files;
  const std::vector<std::filesystem::path>* natives_files;
};
struct LoggerNone { static constexpr std::uint8_t kKind = 14; };
struct LoggerBegin { static constexpr std::uint8_t kKind = 15; std::string_view id; };
struct LoggerDone { static constexpr std::uint8_t kKind = 16; std::string_view id; };
struct AssetsNone { static constexpr std::uint8_t kKind = 17; };
struct AssetsBegin { static constexpr std::uint8_t kKind = 18; std::string_view id; };
struct AssetIndexDone { static constexpr std::uint8_t kKind = 19; std::uint64_t count; std::string_view id; };
struct AssetsDone { static constexpr std::uint8_t kKind = 20; std::uint64_t count; std::string_view id; };
struct JvmBegin { static constexpr std::uint8_t kKind = 21; std::uint32_t major; };
struct JvmCandidate {
  static constexpr std::uint8_t kKind = 22;
  bool compatible;
  const std::filesystem::path* file;
  std::string_view version;
};
// The number 23 is skipped, so from here on an event's kind is one more than its position in the
// variant: this struct is alternative 23 but kind 24. The variant's index() therefore cannot stand
// in for kKind.
struct JvmPlatformMissing { static constexpr std::uint8_t kKind = 24; };
struct JvmComponentMissing { static constexpr std::uint8_t kKind = 25; };
struct JvmDone {
  static constexpr std::uint8_t kKind = 26;
  bool compatible;
  // Absence is distinct from an empty version text, so test the optional before reading it.
  std::optional<std::string_view> version;
  const std::filesystem::path* file;
};
struct ResourcesDownloadBegin { static constexpr std::uint8_t kKind = 27; bool* cancel; };
struct ResourcesDownloadDone { static constexpr std::uint8_t kKind = 28; };
// Four members of the same type, filled by position: swapping two of them here would still compile
// but would mix up the figures sent by DownloadProgressEvent.
struct DownloadProgress {
  static constexpr std::uint8_t kKind = 29;
  std::uint32_t count;
  std::uint32_t total_count;
  std::uint32_t size;
  std::uint32_t total_size;
};
struct NativesDone { static constexpr std::uint8_t kKind = 30; const std::filesystem::path* dir; };

// The game-maker layer's kinds.
struct VersionFileInvalidated { static constexpr std::uint8_t kKind = 31; std::string_view version; };
struct VersionFileFetching { static constexpr std::uint8_t kKind = 32; std::string_view version; };
struct VersionFileFetched { static constexpr std::uint8_t kKind = 33; std::string_view version; };
struct FixedLegacyQuickPlay { static constexpr std::uint8_t kKind = 34; };
struct FixedLegacyProxy { static constexpr std::uint8_t kKind = 35; std::string_view host; std::uint16_t port; };
struct FixedLegacyMergeSort { static constexpr std::uint8_t kKind = 36; };
struct FixedLegacyResolution { static constexpr std::uint8_t kKind = 37; };
struct FixedAuthlib { static constexpr std::uint8_t kKind = 38; };
struct QuickPlayNotSupported { static constexpr std::uint8_t kKind = 39; };
struct ResolutionNotSupported { static constexpr std::uint8_t kKind = 40; };

// The loader layer's kinds.
struct LoaderInstalling { static constexpr std::uint8_t kKind = 41; const std::filesystem::path* work_dir; std::uint8_t reason; };
struct LoaderInstallerFetching { static constexpr std::uint8_t kKind = 42; std::string_view version; };
struct LoaderInstallerFetched { static constexpr std::uint8_t kKind = 43; std::string_view version; };
struct LoaderGameInstalling { static constexpr std::uint8_t kKind = 44; std::string_view version; };
struct LoaderVersionRead { static constexpr std::uint8_t kKind = 45; };
struct LoaderLibrariesInstalled { static constexpr std::uint8_t kKind = 46; };
// The jar is reached by pointer and is read-only; the task may be absent and has to be tested
// first.
struct LoaderProcessorRunning { static constexpr std::uint8_t kKind = 47; const Gav* jar; std::optional<std::string_view> task; };
struct LoaderInstalled { static constexpr std::uint8_t kKind = 48; };
}  // namespace event

// Kinds 0 to 30 belong to the base installer, 31 to 40 to the game-maker layer and 41 to 48
// to the loader layer: one number space.
using InstallEvent = std::variant<
    event::FeaturesEditable, event::FeaturesFinal, event::HierarchyBegin, event::HierarchyDone,
    event::VersionFileBegin, event::VersionFileMissing, event::VersionFileDone, event::ClientJarBegin,
    event::ClientJarDone, event::LibrariesBegin, event::LibrariesEditable, event::LibrariesFinal,
    event::LibraryFilesEditable, event::LibraryFilesFinal, event::LoggerNone, event::LoggerBegin,
    event::LoggerDone, event::AssetsNone, event::AssetsBegin, event::AssetIndexDone, event::AssetsDone,
    event::JvmBegin, event::JvmCandidate, event::JvmPlatformMissing, event::JvmComponentMissing,
    event::JvmDone, event::ResourcesDownloadBegin, event::ResourcesDownloadDone, event::DownloadProgress,
    event::NativesDone, event::VersionFileInvalidated, event::VersionFileFetching, event::VersionFileFetched,
    event::FixedLegacyQuickPlay, event::FixedLegacyProxy, event::FixedLegacyMergeSort, event::FixedLegacyResolution,
    event::FixedAuthlib, event::QuickPlayNotSupported, event::ResolutionNotSupported, event::LoaderInstalling,
    event::LoaderInstallerFetching, event::LoaderInstallerFetched, event::LoaderGameInstalling,
    event::LoaderVersionRead, event::LoaderLibrariesInstalled, event::LoaderProcessorRunning,
    event::LoaderInstalled>;

// The one-byte kind of an event.
std::uint8_t event_kind(const InstallEvent& event);

class InstallHandler {
 public:
  // Virtual, so that deleting a handler through a base pointer runs the derived destructor.
  virtual ~InstallHandler() = default;
  // Never fails; a handler that wants to stop an install sets a payload flag.
  virtual void on_event(const InstallEvent& event) = 0;
};

// Ignores every event: the install keeps its defaults.
class IgnoringHandler final : public InstallHandler {
 public:
  // Flags and lists behind the payload pointers are left just as the sender set them.
  void on_event(const InstallEvent&) override {}
};

// The download engine's progress reports as DownloadProgress events.
class DownloadProgressEvent final : public DownloadHandler {
 public:
  // Keeps the handler's address without owning it, so the handler must outlive this object.
  explicit DownloadProgressEvent(InstallHandler& handler) : handler_(&handler) {}
  void progress(std::uint32_t count, std::uint32_t total_count, std::uint32_t size,
                std::uint32_t total_size) override {
    // The payload is converted to a temporary InstallEvent that lives until on_event returns; a
    // handler wanting the figures later has to copy them.
    handler_->on_event(event::DownloadProgress{count, total_count, size, total_size});
  }

 private:
  InstallHandler* handler_;
};

// Passes a copy of every event to another handler.
template <class Target>
class ForwardInstallEvent final : public InstallHandler {
 public:
  // The target is not owned and must outlive the forwarder. It need not derive from
  // InstallHandler: a type with an on_event that accepts an InstallEvent is enough.
  explicit ForwardInstallEvent(Target& target) : target_(&target) {}
  void on_event(const InstallEvent& event) override {
    // The copy is shallow: its pointers lead to the same sets, lists and flags, so edits made by
    // the target still reach the sender. Being a non-const object, it also suits a target whose
    // on_event takes a mutable reference, which the const parameter would not; replacing the
    // copy's own members changes nothing for the sender.
    InstallEvent copy = event;
    target_->on_event(copy);
  }

 private:
  Target* target_;
};

}  // namespace tessellark
