/*
 * Turns a launch failure code into a small record on disk and back into a full issue. Writing
 * stores only the code's quoted name; reading checks the folder, loads a bounded number of bytes,
 * parses them with a strict cursor and looks the name up in the code table, which then supplies
 * stage and action. The same tables feed both JSON renderings. The enum values are the table
 * indexes, so the enums and arrays must change together and in the same order. Reading and
 * clearing test that the instance exists before opening it, since opening may create it.
 */
#include "core/launch_issue/launch_issue.hpp"

#include <array>
#include <system_error>
#include <utility>

#include "common/json/writer.hpp"
#include "core/errors/platform_error.hpp"
#include "core/paths/install_folder.hpp"
#include "platform/dir.hpp"

namespace halvenrod::core {
namespace {

using Stage = LaunchIssueStage;
using Action = LaunchIssueAction;

// Position is meaning here: entry i names the enumerator with value i. A new enumerator needs its
// name at the same place and a larger array size.
constexpr std::array<std::string_view, 7> kStageNames = {"catalog", "account",  "manifest", "installation",
                                                         "runtime", "memory",   "game"};
constexpr std::array<std::string_view, 8> kActionNames = {"retry",    "sign_in", "free_space",      "repair",
                                                          "settings", "offline", "without_shaders", "report"};

// The name is what the disk record holds, so renaming one makes records already written under the
// old name read as no issue.
struct CodeRow {
  std::string_view name;
  Stage stage;
  Action action;
};

// Indexed by the code's value; the stage and action columns are fixed data, not derived.
constexpr std::array<CodeRow, kLaunchIssueCodeCount> kCodes = {{
    {"catalog_unavailable", Stage::Catalog, Action::Offline},
    {"account_required", Stage::Account, Action::SignIn},
    {"session_expired", Stage::Account, Action::SignIn},
    {"account_unavailable", Stage::Account, Action::Retry},
    {"pack_unavailable", Stage::Catalog, Action::Retry},
    {"manifest_failed", Stage::Manifest, Action::Retry},
    {"pack_download_failed", Stage::Installation, Action::Retry},
    {"pack_disk_full", Stage::Installation, Action::FreeSpace},
    {"pack_access_denied", Stage::Installation, Action::Report},
    {"pack_repair_needed", Stage::Installation, Action::Repair},
    {"offline_files_incomplete", Stage::Installation, Action::Repair},
    {"runtime_preparation_failed", Stage::Runtime, Action::Repair},
    {"runtime_network_failed", Stage::Runtime, Action::Retry},
    {"runtime_disk_full", Stage::Runtime, Action::FreeSpace},
    {"runtime_access_denied", Stage::Runtime, Action::Report},
    {"runtime_memory", Stage::Runtime, Action::Settings},
    {"memory_unavailable", Stage::Memory, Action::Settings},
    {"shader_probe_failed", Stage::Game, Action::Report},
    {"game_start_failed", Stage::Game, Action::Report},
    {"game_memory", Stage::Game, Action::Settings},
    {"game_shader_failure", Stage::Game, Action::WithoutShaders},
    {"game_exited", Stage::Game, Action::Report},
}};

// A tiny cursor for the record's two accepted shapes.
class Cursor {
 public:
  // Only a view is kept, so the text must outlive the cursor.
  explicit Cursor(std::string_view text) : text_(text) {}

  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }
  [[nodiscard]] bool at_end() const { return pos_ >= text_.size(); }
  // Callers must rule out at_end() first, as the index is not checked here.
  [[nodiscard]] char peek() const { return text_[pos_]; }
  bool take(char c) {
    if (at_end() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool take_literal(std::string_view word) {
    // Near the end substr returns a shorter piece, which simply compares unequal. On a mismatch
    // the position does not move.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // One JSON string at the cursor, escapes decoded. Code names are ASCII, so an escape that
  // stands for anything else can only make an unknown name; it is kept as a marker byte.
  std::optional<std::string> read_string() {
    if (!take('"')) return std::nullopt;
    std::string out;
    while (!at_end()) {
      const char c = text_[pos_++];
      if (c == '"') return out;
      // Raw control bytes are not allowed inside a JSON string; they have to be written as
      // escapes.
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      // The text stopped right after a backslash, so there is no escape character to read.
      if (at_end()) return std::nullopt;
      const char e = text_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          unsigned value = 0;
          for (int i = 0; i < 4; ++i) {
            if (at_end()) return std::nullopt;
            const char h = text_[pos_++];
            value <<= 4;
            if (h >= '0' && h <= '9') value |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f') value |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') value |= static_cast<unsigned>(h - 'A' + 10);
            else return std::nullopt;
          }
          out.push_back(value < 0x80 ? static_cast<char>(value) : '\x80');
          break;
        }
        default: return std::nullopt;
      }
    }
    // The input ran out before a closing quote.
    return std::nullopt;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

// These three lookups index directly, so the argument must be a declared enumerator.
std::string_view stage_name(LaunchIssueStage stage) { return kStageNames[static_cast<std::size_t>(stage)]; }
std::string_view action_name(LaunchIssueAction action) { return kActionNames[static_cast<std::size_t>(action)]; }
std::string_view code_name(LaunchIssueCode code) { return kCodes[static_cast<std::size_t>(code)].name; }

// Exact, case-sensitive scan whose index is the code: "game_exited" is found at 21, the value of
// GameExited. An empty or unknown name gives nothing.
std::optional<LaunchIssueCode> code_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kCodes.size(); ++i) {
    if (kCodes[i].name == name) return static_cast<LaunchIssueCode>(i);
  }
  return std::nullopt;
}

LaunchIssue launch_issue_of(LaunchIssueCode code) {
  const CodeRow& row = kCodes[static_cast<std::size_t>(code)];
  return LaunchIssue{row.stage, code, row.action};
}

std::string launch_issue_json(const LaunchIssue& issue) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  // The order of these calls is the order of the members in the output.
  w.key("stage").string(stage_name(issue.stage));
  w.key("code").string(code_name(issue.code));
  w.key("action").string(action_name(issue.action));
  w.end_object();
  return out;
}

std::string launch_issue_record(LaunchIssueCode code) {
  std::string out;
  // The writer adds the surrounding quotes, so the result is already a complete JSON text.
  json::write_escaped(out, code_name(code));
  return out;
}

std::optional<LaunchIssueCode> parse_launch_issue_record(std::string_view text) {
  Cursor c(text);
  c.skip_space();
  if (c.at_end()) return std::nullopt;
  std::optional<LaunchIssueCode> code;
  if (c.peek() == '"') {
    auto name = c.read_string();
    if (!name) return std::nullopt;
    code = code_from_name(*name);
  } else if (c.take('{')) {
    c.skip_space();
    auto name = c.read_string();
    if (!name) return std::nullopt;
    // An unknown name does not stop the parse here; the empty code is turned away after the shape
    // has been checked.
    code = code_from_name(*name);
    c.skip_space();
    if (!c.take(':')) return std::nullopt;
    c.skip_space();
    if (!c.take_literal("null")) return std::nullopt;
    c.skip_space();
    // A second member fails at this point, because a comma stands where the brace must be.
    if (!c.take('}')) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!code) return std::nullopt;
  c.skip_space();
  // Only white space may follow the value, so two records run together are refused instead of the
  // first one winning.
  if (!c.at_end()) return std::nullopt;
  return code;
}

void record_launch_issue(const std::filesystem::path& instance, LaunchIssueCode code) {
  auto folder = open_install_folder(instance);
  if (!folder) return;
  (void)write_file_atomic(*folder, kLaunchIssueFile, launch_issue_record(code));
}

std::optional<LaunchIssue> read_launch_issue(const std::filesystem::path& instance) {
  // Looked at first so that reading never creates the folder open_install_folder would make.
  std::error_code ec;
  // symlink_status does not follow a link at the end of the path, so a linked instance folder has
  // type symlink and is turned away, even if it leads to a real directory.
  const auto status = std::filesystem::symlink_status(instance, ec);
  if (ec || status.type() != std::filesystem::file_type::directory) return std::nullopt;
  auto folder = open_install_folder(instance);
  if (!folder) return std::nullopt;
  auto bytes = read_instance_file(*folder, kLaunchIssueFile, kLaunchIssueReadLimit);
  if (!bytes) return std::nullopt;
  auto code = parse_launch_issue_record(*bytes);
  if (!code) return std::nullopt;
  return launch_issue_of(*code);
}

CoreResult<void> clear_launch_issue(const std::filesystem::path& instance) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(instance, ec);
  // Tested before ec because a missing path can set ec as well; the other order would report an
  // absent folder as an I/O error.
  if (status.type() == std::filesystem::file_type::not_found) return {};
  if (ec) return std::unexpected(CoreError::io(ec));
  auto folder = open_install_folder(instance);
  if (!folder) return std::unexpected(std::move(folder.error()));
  if (auto ok = resolve_in_folder(*folder, kLaunchIssueFile); !ok) return ok;
  if (auto removed = folder->dir().remove_file(kLaunchIssueFile); !removed) {
    // The folder can exist without a record, or the record can vanish before this call; either way
    // the wanted state is reached.
    if (removed.error().is(platform::ErrorKind::NotFound)) return {};
    return std::unexpected(io_error(removed.error()));
  }
  return {};
}

std::optional<std::string> read_instance_file(InstallFolder& folder, std::string_view relative, std::size_t limit) {
  if (!resolve_in_folder(folder, relative)) return std::nullopt;
  // The kind is checked before opening, so a folder or other special entry at this path is never
  // opened as a file.
  auto info = folder.dir().stat(relative);
  if (!info || info->kind != platform::EntryKind::File) return std::nullopt;
  auto file = folder.dir().open_file(relative, platform::OpenOptions::read_only());
  if (!file) return std::nullopt;
  auto bytes = file->read_to_end(limit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Both keys are written even without an issue, so a consumer sees the same members each time. The
// action is left out.
std::string support_snapshot_json(std::string_view launcher_version, const std::optional<LaunchIssue>& issue) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("launcherVersion").string(launcher_version);
  if (issue) {
    w.key("stage").string(stage_name(issue->stage));
    w.key("code").string(code_name(issue->code));
  } else {
    w.key("stage").null();
    w.key("code").null();
  }
  w.end_object();
  return out;
}

}  // namespace halvenrod::core
