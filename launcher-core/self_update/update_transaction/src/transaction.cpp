/*
 * Lays down the files from which a launcher update can be carried on, and reads and writes its two
 * JSON records. Preparation does its checks first and creates folders and files only after they
 * pass, so a refused update leaves the installation as it was. The same job text goes into the
 * transaction folder and the pending marker, and the helper copy is made from the very bytes whose
 * digest the job records. The caller then starts the helper by the path it was given; the
 * installation lock is taken separately.
 */
#include "core/update_transaction/transaction.hpp"

#include <unistd.h>

#include <cstring>
#include <utility>

#include "common/crypto/uuid.hpp"
#include "common/json/fields.hpp"
#include "common/text/utf8.hpp"
#include "core/digest/sha256.hpp"
#include "core/errors/platform_error.hpp"
#include "platform/crash_point.hpp"
#include "platform/dir.hpp"
#include "start_detached.hpp"

namespace halvenrod::core {
namespace {

constexpr json::RecordOptions kRecordOptions{.unknown = json::UnknownKeys::Skip, .array_form = false};

// These names are the format on disk, read by a launcher of another version than the one that
// wrote them. Renaming one makes existing records unreadable, and the order here is the order
// written.
constexpr auto kJobTable = json::table<Job>(
    "Job", kRecordOptions, json::field<&Job::id>("id"), json::field<&Job::target>("target"),
    json::field<&Job::parent_pid>("parentPid"), json::field<&Job::old_version>("oldVersion"),
    json::field<&Job::old_sha256>("oldSha256"), json::field<&Job::new_version>("newVersion"));

constexpr auto kReceiptTable =
    json::table<Receipt>("Receipt", kRecordOptions, json::field<&Receipt::id>("id"),
                         json::field<&Receipt::version>("version"), json::field<&Receipt::status>("status"));

constexpr std::size_t kMaxExeNameBytes = 240;

CoreError invalid(std::string_view sentence) { return CoreError::invalid(sentence); }

// Passes on the error of a result whatever its value type. Call it only on a failed result; the
// error is moved out, so the result is spent afterwards.
template <class T>
std::unexpected<CoreError> fail(CoreResult<T>& result) {
  return std::unexpected(std::move(result.error()));
}

// The caller guarantees that at + 1 lies inside the bytes. The casts matter where char is signed:
// a byte such as 0x80 would otherwise widen to a negative number and set the upper bits.
std::uint16_t le16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Windows opens a device for these stems whatever follows the first dot; a launcher name that
// could never be written there is refused here too.
bool is_device_stem(std::string_view name) {
  // "con.exe" gives the stem CON and is refused, as is "com1.tar.gz" with COM1. "com10.exe" passes
  // because its stem has five characters, and so does "com0". A name without a dot is its own
  // stem.
  std::string stem;
  for (char c : name.substr(0, name.find('.'))) stem.push_back(ascii_upper(c));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' &&
         stem[3] <= '9';
}

}  // namespace

CoreResult<Job> read_job(std::string_view bytes) {
  auto job = json::read_document(bytes, kJobTable);
  if (!job) return std::unexpected(CoreError::json(job.error().text()));
  return std::move(*job);
}

CoreResult<Receipt> read_receipt(std::string_view bytes) {
  auto receipt = json::read_document(bytes, kReceiptTable);
  if (!receipt) return std::unexpected(CoreError::json(receipt.error().text()));
  return std::move(*receipt);
}

std::string write_job(const Job& job) { return json::write_document(kJobTable, job); }
std::string write_receipt(const Receipt& receipt) { return json::write_document(kReceiptTable, receipt); }

std::string transaction_folder(std::string_view id) { return std::string(kUpdatesFolder) + "/" + std::string(id); }

std::string transaction_file(std::string_view id, std::string_view name) {
  return transaction_folder(id) + "/" + std::string(name);
}

std::string recovery_script(std::string_view id) {
  // The marker goes first so that a later preparation recognises the script as replaceable. The
  // inner quotes keep a launcher folder with spaces in one piece, and exec lets the helper take
  // the shell's place. The id goes in unescaped, which suits the UUID used here.
  std::string text(kRecoveryScriptMarker);
  text += "exec \"$(dirname -- \"$0\")/";
  text += transaction_file(id, kHelperFileName);
  text += "\" ";
  text += kRestoreUpdateSwitch;
  text += "\n";
  return text;
}

CoreResult<void> check_update_file(const Release& release, std::string_view bytes) {
  // The length is compared first, so bytes of the wrong size are not hashed. The digests are
  // compared as text, so both must use the same letter case.
  if (bytes.size() != release.size || sha256_hex(bytes) != release.sha256) return std::unexpected(invalid(kCorruptUpdateMessage));
  // The ELF identification and header of a 64-bit little-endian x86-64 program (a
  // position-independent executable reads as a shared object).
  constexpr std::size_t kHeaderSize = 64;
  // The size test must stay first, since the reads after it reach byte 19. The magic is split into
  // two literals because E is a hex digit and would be taken into the \x7f escape. Bytes 0x3e 0x00
  // at offset 18 read as 62, the x86-64 machine number.
  const bool program = bytes.size() >= kHeaderSize && bytes.substr(0, 4) == std::string_view("\x7f" "ELF", 4) &&
                       bytes[4] == 2 && bytes[5] == 1 && (le16(bytes, 16) == 2 || le16(bytes, 16) == 3) &&
                       le16(bytes, 18) == 62;
  if (!program) return std::unexpected(invalid(kNotLauncherProgramMessage));
  return {};
}

CoreResult<void> check_launcher_exe_name(std::string_view name) {
  auto refused = std::unexpected(invalid(kBadExeNameMessage));
  if (is_device_stem(name)) return refused;
  // The limit counts bytes, not letters: a Cyrillic letter takes two in UTF-8, so 120 of them fill
  // it.
  if (name.empty() || name.size() > kMaxExeNameBytes) return refused;
  if (name == "." || name == "..") return refused;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    // strchr also finds the terminating zero of its set, but a zero byte is already refused by the
    // first test. Other bytes from 0x80 up pass, which lets non-ASCII names through.
    if (c < 0x20 || c == 0x7f || std::strchr("\"*/:<>?\\|", c) != nullptr) return refused;
    // U+0080..U+009F, the C1 controls, are 0xC2 0x80..0x9F in UTF-8.
    if (c == 0xc2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return refused;
    }
  }
  return {};
}

CoreResult<std::filesystem::path> prepare_update_transaction(const UpdaterTrust& trust,
                                                             const std::filesystem::path& executable,
                                                             std::string_view running_version,
                                                             std::string_view release_text,
                                                             std::string_view candidate) {
  // A bare file name has no parent, and the root is its own parent; neither names a folder to work
  // in.
  if (!executable.has_parent_path() || executable.parent_path() == executable) {
    return std::unexpected(invalid(kNoLauncherFolderMessage));
  }
  const std::filesystem::path launcher_folder = executable.parent_path();
  auto folder = open_install_folder(launcher_folder);
  if (!folder) return fail(folder);

  // Never overwrite a file of that name that this launcher did not write.
  auto script = read_file_in_folder(*folder, kRecoveryScriptFile);
  if (!script) return fail(script);
  // A missing file is fine, and so is a script from an earlier transaction, which the last write
  // below replaces.
  if (*script && !(*script)->starts_with(kRecoveryScriptMarker)) {
    return std::unexpected(invalid(kForeignRecoveryFileMessage));
  }

  auto highest = read_highest_release(*folder);
  if (!highest) return fail(highest);
  // A view into the text held by highest, which must therefore live until verification is done.
  std::optional<std::string_view> highest_text;
  if (*highest) highest_text = **highest;
  // The caller verified the document when it fetched it; the files are about to outlive
  // this process, so they are laid down only for a release that verifies now.
  auto release = verify_launcher_release(trust, release_text, running_version, highest_text);
  if (!release) return fail(release);
  auto new_version = parse_launcher_version(release->version);
  if (!new_version) return fail(new_version);
  auto old_version = parse_launcher_version(running_version);
  if (!old_version) return fail(old_version);
  // Strictly newer: the running version itself is refused as up to date.
  if (!(*new_version > *old_version)) return std::unexpected(invalid(kUpToDateMessage));
  if (auto ok = check_update_file(*release, candidate); !ok) return fail(ok);

  const std::string target = executable.filename().string();
  // The name is stored in the JSON job record, whose text has to be UTF-8.
  if (target.empty() || !text::is_valid_utf8(target)) return std::unexpected(invalid(kBadLauncherPathMessage));
  if (auto ok = check_launcher_exe_name(target); !ok) return fail(ok);
  // Read once and used twice, for old_sha256 and for the helper copy, so the digest in the job
  // describes exactly the bytes the helper file gets.
  auto own_bytes = read_file_in_folder(*folder, target);
  if (!own_bytes) return fail(own_bytes);
  if (!*own_bytes) return std::unexpected(io_error(platform::error_from_errno(ENOENT)).with_detail("reading " + target));

  const std::string id = crypto::Uuid::random_v4().to_string();
  const std::string tx = transaction_folder(id);
  if (auto ok = resolve_in_folder(*folder, tx); !ok) return fail(ok);
  // Mode 0700 keeps other users out of the folder that holds the programs and records.
  if (auto made = folder->dir().create_dirs(kUpdatesFolder, 0700); !made) {
    return std::unexpected(io_error(made.error()).with_detail("creating .launcher-updates"));
  }
  // A folder that already exists is never taken over: each transaction starts empty.
  if (auto made = folder->dir().create_dir(tx, 0700); !made) {
    return std::unexpected(io_error(made.error()).with_detail("creating " + tx));
  }

  // The pid is this process's own: the helper waits for it to end before it swaps the executable.
  const Job job{.id = id,
                .target = target,
                .parent_pid = static_cast<std::uint32_t>(::getpid()),
                .old_version = std::string(running_version),
                .old_sha256 = sha256_hex(**own_bytes),
                .new_version = release->version};
  const std::string job_text = write_job(job);
  // Holds views, not copies, so job_text, script_text, own_bytes and the caller's texts must
  // outlive the loop.
  struct Write {
    std::string path;
    std::string_view bytes;
    unsigned mode;
  };
  const std::string script_text = recovery_script(id);
  // The order is what makes a crash harmless to the installation: the pending marker follows the
  // four files it relies on, so stopping earlier leaves a folder that no marker names. Moving it
  // up could announce a transaction without its candidate or helper.
  const Write writes[] = {
      {transaction_file(id, "release.json"), release_text, 0600},
      {transaction_file(id, "candidate.exe"), candidate, kProgramMode},
      {transaction_file(id, kHelperFileName), **own_bytes, kProgramMode},
      {transaction_file(id, "job.json"), job_text, 0600},
      {std::string(kPendingJobFile), job_text, 0600},
      {std::string(kRecoveryScriptFile), script_text, kProgramMode},
  };
  for (const Write& w : writes) {
    if (auto ok = write_file_atomic(*folder, w.path, w.bytes, w.mode); !ok) return fail(ok);
    // Gives names such as "prepare-update-job.json". For a path without a slash, rfind answers
    // npos, and adding one wraps to 0, so the whole name is used.
    platform::crash_point("prepare-update-" + w.path.substr(w.path.rfind('/') + 1));
  }
  return launcher_folder / tx / kHelperFileName;
}

CoreResult<platform::Child> start_update_helper(const std::filesystem::path& helper) {
  // The transaction id is not passed on, because the helper takes it from the folder it lies in.
  return detail::start_detached(helper, {std::string(kApplyUpdateSwitch)}, "starting the update helper");
}

CoreResult<platform::FileLock> lock_installation(const std::filesystem::path& launcher_folder) {
  auto folder = open_install_folder(launcher_folder);
  if (!folder) return fail(folder);
  if (auto ok = resolve_in_folder(*folder, kInstallationLockFile); !ok) return fail(ok);
  if (auto made = folder->dir().create_dirs(kUpdatesFolder, 0700); !made) return std::unexpected(io_error(made.error()));
  // Resolved a second time because the folder may have been created just now, and the lock file is
  // opened through it next.
  if (auto ok = resolve_in_folder(*folder, kInstallationLockFile); !ok) return fail(ok);
  // Does not wait for the holder, so a second launcher gets its answer at once. The lock lasts as
  // long as the returned object, which the caller has to keep.
  auto lock = platform::FileLock::try_lock(folder->dir(), kInstallationLockFile);
  if (!lock) {
    if (lock.error().is(platform::ErrorKind::WouldBlock)) return std::unexpected(invalid(kLauncherAlreadyOpenMessage));
    // Any other failure is a file problem, not a second launcher: say so rather than send the
    // player looking for a window that does not exist.
    return std::unexpected(io_error(lock.error()));
  }
  return std::move(*lock);
}

}  // namespace halvenrod::core
