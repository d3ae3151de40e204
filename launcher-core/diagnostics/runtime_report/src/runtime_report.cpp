/*
 * Turns a failed runtime preparation into one diagnostic code, a sentence for the player and a
 * JSON report. runtime_failure_of translates the install library's error into this code's own
 * RuntimeFailure, classify_runtime_failure picks the code by the failure's type, and
 * classify_runtime_error walks a chain of causes where the type alone says too little. Codes,
 * sentences and launch issues share the constant table kDiagnostics, which report_for and
 * issue_of_diagnostic both look up. write_runtime_preparation_report ties it together: classify,
 * record the issue, write the file, answer the sentence.
 */
#include "core/runtime_report/runtime_report.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "common/json/writer.hpp"
#include "common/text/utf8.hpp"
#include "common/url/url.hpp"
#include "core/paths/install_folder.hpp"
#include "tessellark/base/error.hpp"

namespace halvenrod::core {
namespace {

// One row holds all that depends on a code, so the sentence and the launch issue cannot disagree.
// The views point at string literals and stay valid for the whole run.
struct Diagnostic {
  std::string_view code;
  std::string_view sentence;
  LaunchIssueCode issue;
};

// The last row is the fallback for an unknown code, so new rows go before it. The size must be
// raised with them: a size larger than the number of rows would leave empty rows at the end, and
// the fallback would then be blank.
constexpr std::array<Diagnostic, 18> kDiagnostics = {{
    {"runtime_processor_memory",
     "Установщику NeoForge не хватило памяти. Закрой тяжёлые программы и повтори запуск.",
     LaunchIssueCode::RuntimeMemory},
    {"runtime_processor_access_denied",
     "Доступ к файлам установщика NeoForge запрещён. Проверь журнал защиты системы и доступ к папке сборки.",
     LaunchIssueCode::RuntimeAccessDenied},
    {"runtime_java_broken",
     "Java не смогла запуститься при установке NeoForge. Открой отчёт подготовки; переустанавливать всю сборку не нужно.",
     LaunchIssueCode::RuntimePreparationFailed},
    {"runtime_processor_failed",
     "Установщик NeoForge завершился с ошибкой. Открой отчёт подготовки и передай его поддержке.",
     LaunchIssueCode::RuntimePreparationFailed},
    {"runtime_processor_integrity",
     "Результат установки NeoForge не прошёл проверку целостности. Открой отчёт подготовки.",
     LaunchIssueCode::RuntimePreparationFailed},
    {"runtime_install_failed",
     "Не удалось подготовить компоненты игры. Открой отчёт подготовки и передай его поддержке.",
     LaunchIssueCode::RuntimePreparationFailed},
    {"runtime_java_unavailable",
     "Не удалось подобрать Java 21 для этой системы. Открой отчёт об ошибке подготовки.",
     LaunchIssueCode::RuntimePreparationFailed},
    {"runtime_download_error", "Не удалось скачать компоненты игры. Открой отчёт об ошибке подготовки.",
     LaunchIssueCode::RuntimePreparationFailed},
    {"offline_runtime_incomplete",
     "Для автономного запуска нужен полностью установленный Minecraft. Проверь сборку через интернет.",
     LaunchIssueCode::RuntimePreparationFailed},
    {"runtime_integrity_error",
     "Скачанный компонент игры не прошёл проверку целостности. Повтори запуск для повторной загрузки.",
     LaunchIssueCode::RuntimePreparationFailed},
    {"runtime_http_error",
     "Сервер компонентов игры отклонил загрузку. Повтори запуск позже; подробности — в отчёте подготовки.",
     LaunchIssueCode::RuntimeNetworkFailed},
    {"runtime_network_error",
     "Не удалось скачать компоненты Java или Minecraft. Проверь соединение и повтори запуск; подробности — в отчёте "
     "подготовки.",
     LaunchIssueCode::RuntimeNetworkFailed},
    {"runtime_mappings_http",
     "Сервер Minecraft не отдал файл, необходимый для установки NeoForge. Код ответа сохранён в отчёте.",
     LaunchIssueCode::RuntimeNetworkFailed},
    {"runtime_mappings_integrity",
     "Файл установки Minecraft повреждён или получен не полностью. Проверка целостности остановила установку.",
     LaunchIssueCode::RuntimePreparationFailed},
    {"runtime_disk_full",
     "Недостаточно места для компонентов игры. Освободи место на диске со сборкой и системном диске.",
     LaunchIssueCode::RuntimeDiskFull},
    {"runtime_access_denied",
     "Система или защитная программа запретила доступ к файлам игры. Проверь журнал защиты и доступ к папке сборки.",
     LaunchIssueCode::RuntimeAccessDenied},
    {"runtime_file_error",
     "Не удалось прочитать, записать или запустить компонент игры. Открой отчёт об ошибке подготовки.",
     LaunchIssueCode::RuntimePreparationFailed},
    {"runtime_metadata_error", "Не удалось обработать компоненты игры. Открой отчёт об ошибке подготовки.",
     LaunchIssueCode::RuntimePreparationFailed},
}};

// An unknown code gets the last row, so a lookup always has an answer. The reference points into
// the constant table and does not expire.
const Diagnostic& diagnostic(std::string_view code) {
  for (const auto& d : kDiagnostics) {
    if (d.code == code) return d;
  }
  return kDiagnostics.back();
}

// The code is copied from the row found, not from the argument, so a mistyped code shows up as
// runtime_metadata_error together with its matching sentence. The remaining fields keep their
// empty defaults for the caller to fill.
RuntimePreparationReport report_for(std::string_view code, std::string_view launcher_version) {
  RuntimePreparationReport report;
  const Diagnostic& d = diagnostic(code);
  report.launcher_version = std::string(launcher_version);
  report.code = std::string(d.code);
  report.message = std::string(d.sentence);
  return report;
}

// Changes only A to Z and ignores the locale. The bytes of multi-byte UTF-8 characters lie outside
// that range and pass unchanged.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Maps a free-form context to a fixed name, so the variable part after the colon stays out of the
// report. The first two are compared whole, the others by prefix: "create dir: x" gives
// create_directory. A context that matches nothing becomes installer_file_operation.
std::string_view operation_of(std::string_view context) {
  if (context == "launcher processor transport") return "minecraft_mappings_download";
  if (context == "Java-compatible Windows path") return "windows_java_path";
  if (context.starts_with("spawn:")) return "java_processor_spawn";
  if (context.starts_with("canonicalize:")) return "resolve_file_path";
  if (context.starts_with("extract:")) return "extract_component";
  if (context.starts_with("create dir:")) return "create_directory";
  return "installer_file_operation";
}

// The host name alone: a port is no part of the host the report names.
std::optional<std::string> host_of(std::string_view url_text) {
  auto url = url::parse(url_text);
  // Text that does not parse and URLs without a host both give nothing, which the report shows as
  // null.
  if (!url || url->host_kind() == url::HostKind::None || url->host_kind() == url::HostKind::Empty) return std::nullopt;
  return url->hostname();
}

// The name of a kind of this layer's own errors (those without a system code).
std::string_view io_kind_of(platform::ErrorKind kind) {
  switch (kind) {
    case platform::ErrorKind::NotFound: return "NotFound";
    case platform::ErrorKind::AlreadyExists: return "AlreadyExists";
    case platform::ErrorKind::PermissionDenied: return "PermissionDenied";
    case platform::ErrorKind::NotADirectory: return "NotADirectory";
    case platform::ErrorKind::WouldBlock: return "WouldBlock";
    case platform::ErrorKind::TimedOut: return "TimedOut";
    // These two differ from their enumerators on purpose: they repeat the names io_kind_name gives
    // EINVAL and EFBIG, so a report reads the same whether or not a system code was known.
    case platform::ErrorKind::InvalidArgument: return "InvalidInput";
    case platform::ErrorKind::TooLarge: return "FileTooLarge";
    case platform::ErrorKind::Unsupported: return "Unsupported";
    case platform::ErrorKind::Link:
    case platform::ErrorKind::Other: return "Other";
  }
  // Reached only by a value outside the enumerators; it keeps the function from ending without a
  // result.
  return "Other";
}

CauseLink link_of(const platform::Error& error) {
  // A system code takes precedence, since it names the error more finely and goes into the report
  // as a number. Code 0 means there is none, and the name comes from the layer's own kind: on
  // Linux a full disk gives "StorageFull" with 28, a kind alone gives a name and no number.
  if (error.code != 0) return CauseLink::io(std::string(io_kind_name(error.code)), error.code);
  return CauseLink::io(std::string(io_kind_of(error.kind)), std::nullopt);
}

CauseLink link_of(const http::Error& error) {
  std::optional<std::uint16_t> status;
  // The range is tested before narrowing to 16 bits. Zero and negative values mean no status was
  // received, and a value such as 70000 would otherwise wrap to 4464.
  if (error.response_status > 0 && error.response_status <= 0xFFFF) {
    status = static_cast<std::uint16_t>(error.response_status);
  }
  return CauseLink::http(error.url.empty() ? std::nullopt : std::optional<std::string>(error.url), status);
}

// The source yields a chain of a single link. What is neither an I/O nor an HTTP error becomes
// Other, which classify_runtime_error passes over, ending in runtime_metadata_error.
CauseChain chain_of(const tessellark::ErrorSource& source) {
  if (const auto* io = std::get_if<platform::Error>(&source)) return {link_of(*io)};
  if (const auto* web = std::get_if<http::Error>(&source)) return {link_of(*web)};
  return {CauseLink::other()};
}

CauseChain chain_of(const tessellark::InternalError& error) {
  if (const auto* io = std::get_if<platform::Error>(&error)) return {link_of(*io)};
  // Relies on http::Error being the only alternative left once platform::Error is ruled out; with
  // any other one held, std::get would throw.
  return {link_of(std::get<http::Error>(error))};
}

RuntimePreparationReport processor_report(const ProcessorFailure& failure, std::string_view version) {
  // Each stream is cut to its first kProcessorOutputScanned bytes, so text after that cannot
  // influence the code. The cut may fall inside a UTF-8 character, which the lossy decoding
  // tolerates.
  const auto head = [](const std::string& bytes) {
    return text::decode_utf8_lossy(std::string_view(bytes).substr(0, kProcessorOutputScanned));
  };
  // The text is lowered because the searched phrases are all in lower case. The line break between
  // the streams keeps a phrase from matching across the end of one and the start of the other.
  const std::string output = lower_ascii(head(failure.std_out) + "\n" + head(failure.std_err));
  const auto has = [&output](std::string_view needle) { return output.find(needle) != std::string::npos; };
  std::string_view code = "runtime_processor_failed";
  // The order sets the priority: output that mentions both an OutOfMemoryError and a denied access
  // is reported as a memory problem. The exit code is only recorded and does not steer the choice.
  if (has("outofmemoryerror") || has("could not reserve enough space")) {
    code = "runtime_processor_memory";
  } else if (has("accessdeniedexception") || has("access is denied")) {
    code = "runtime_processor_access_denied";
  } else if (has("java.dll") || has("could not find java se runtime")) {
    code = "runtime_java_broken";
  }
  RuntimePreparationReport report = report_for(code, version);
  report.processor = failure.processor;
  report.exit_code = failure.exit_code;
  return report;
}

RuntimePreparationReport batch_report(const DownloadBatchFailure& batch, std::string_view version) {
  // Besides choosing the code, this protects reports.front() below, which needs at least one
  // element.
  if (batch.failed.empty()) return report_for("runtime_download_error", version);
  std::vector<RuntimePreparationReport> reports;
  reports.reserve(batch.failed.size());
  for (const auto& entry : batch.failed) reports.push_back(download_error_code(entry, version));
  // These three codes are more telling than a network or HTTP failure, so the first of them wins
  // over earlier entries. With runtime_network_error, runtime_http_error and runtime_disk_full in
  // that order, the third report is chosen; with none of the three codes present, the first entry
  // speaks for the batch.
  auto chosen = std::find_if(reports.begin(), reports.end(), [](const RuntimePreparationReport& r) {
    return r.code == "runtime_disk_full" || r.code == "runtime_integrity_error" || r.code == "runtime_access_denied";
  });
  RuntimePreparationReport report = chosen != reports.end() ? *chosen : reports.front();
  // Counts the whole batch, not just the entries that share the chosen code, so the example above
  // reports 3.
  report.failed_downloads = batch.failed.size();
  return report;
}

}  // namespace

// The factories set only the fields their kind uses; the rest keep the defaults, which is what
// lets the classifier copy optional values without further checks.
CauseLink CauseLink::io(std::string kind, std::optional<std::int32_t> os_error, bool wraps_next) {
  CauseLink link;
  link.kind = Kind::Io;
  link.io_kind = std::move(kind);
  link.os_error = os_error;
  link.wraps_next = wraps_next;
  return link;
}
CauseLink CauseLink::http(std::optional<std::string> url, std::optional<std::uint16_t> status) {
  CauseLink link;
  link.kind = Kind::Http;
  link.url = std::move(url);
  link.http_status = status;
  return link;
}
CauseLink CauseLink::mappings_integrity_failure() {
  CauseLink link;
  link.kind = Kind::Mappings;
  link.mappings_integrity = true;
  return link;
}
CauseLink CauseLink::mappings_http(std::string host, std::uint16_t status) {
  CauseLink link;
  link.kind = Kind::Mappings;
  link.host = std::move(host);
  link.http_status = status;
  return link;
}
CauseLink CauseLink::core() {
  CauseLink link;
  link.kind = Kind::Core;
  return link;
}
// A default link already has the kind Other.
CauseLink CauseLink::other() { return CauseLink{}; }

// The names are more than labels: classify_runtime_error compares them as text, so
// "PermissionDenied" and "StorageFull" must keep their spelling or those errors would fall back to
// runtime_file_error.
std::string_view io_kind_name(int os_error) {
  switch (os_error) {
    case ENOENT: return "NotFound";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case ECONNREFUSED: return "ConnectionRefused";
    case ECONNRESET: return "ConnectionReset";
    case EHOSTUNREACH: return "HostUnreachable";
    case ENETUNREACH: return "NetworkUnreachable";
    case ECONNABORTED: return "ConnectionAborted";
    case ENOTCONN: return "NotConnected";
    case EADDRINUSE: return "AddrInUse";
    case EADDRNOTAVAIL: return "AddrNotAvailable";
    case ENETDOWN: return "NetworkDown";
    case EPIPE: return "BrokenPipe";
    case EEXIST: return "AlreadyExists";
    // EWOULDBLOCK has the same value on Linux, so a case of its own would be a duplicate label.
    case EAGAIN: return "WouldBlock";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case EROFS: return "ReadOnlyFilesystem";
    case ELOOP: return "FilesystemLoop";
    case ESTALE: return "StaleNetworkFileHandle";
    case EINVAL: return "InvalidInput";
    case ETIMEDOUT: return "TimedOut";
    case ENOSPC: return "StorageFull";
    case ESPIPE: return "NotSeekable";
    case EDQUOT: return "QuotaExceeded";
    case EFBIG: return "FileTooLarge";
    case EBUSY: return "ResourceBusy";
    case ETXTBSY: return "ExecutableFileBusy";
    case EDEADLK: return "Deadlock";
    case EXDEV: return "CrossesDevices";
    case EMLINK: return "TooManyLinks";
    case ENAMETOOLONG: return "InvalidFilename";
    case E2BIG: return "ArgumentListTooLong";
    case EINTR: return "Interrupted";
    case ENOSYS: return "Unsupported";
    case ENOMEM: return "OutOfMemory";
    case EINPROGRESS: return "InProgress";
    case EMFILE:
    case ENFILE: return "TooManyOpenFiles";
    default: return "Uncategorized";
  }
}

// Copies what the report needs out of the library's error, so the result does not refer back to
// it. A kind without a case of its own becomes OtherInstallFailure and is reported as
// runtime_install_failed.
RuntimeFailure runtime_failure_of(const tessellark::BaseInstallError& error) {
  using Kind = tessellark::BaseInstallError::Kind;
  switch (error.kind) {
    case Kind::JvmNotFound:
      return NoJavaRuntime{};
    case Kind::DownloadFailed: {
      DownloadBatchFailure batch;
      for (std::size_t index : error.batch.failed) {
        // The bounds test must come first, then the test for a stored value, because error() may
        // be called only on a result that holds one. If every index is skipped the batch stays
        // empty and batch_report answers runtime_download_error.
        if (index >= error.batch.results.size() || error.batch.results[index].has_value()) continue;
        const tessellark::EntryError& entry = error.batch.results[index].error();
        FailedDownload failed;
        failed.url = entry.core.url;
        using Tag = tessellark::EntryErrorKind::Tag;
        switch (entry.kind.tag()) {
          case Tag::CacheUnavailable: failed.kind = FailedDownload::Kind::CacheUnavailable; break;
          case Tag::InvalidSize: failed.kind = FailedDownload::Kind::InvalidSize; break;
          case Tag::InvalidSha1: failed.kind = FailedDownload::Kind::InvalidSha1; break;
          case Tag::InvalidStatus:
            failed.kind = FailedDownload::Kind::InvalidStatus;
            failed.status = entry.kind.status();
            break;
          case Tag::Internal:
            failed.kind = FailedDownload::Kind::Internal;
            // Without an inner error the cause stays empty, and the entry is then classified as
            // runtime_metadata_error.
            if (const auto* inner = entry.kind.internal_error()) failed.cause = chain_of(*inner);
            break;
        }
        batch.failed.push_back(std::move(failed));
      }
      return batch;
    }
    case Kind::ContextError:
      // A missing source gives an empty chain. The code is then runtime_metadata_error, but the
      // operation's name still tells which step failed.
      return OperationFailure{error.context, error.source ? chain_of(*error.source) : CauseChain{}};
    default:
      return OtherInstallFailure{};
  }
}

// Walks from the outermost error inwards, and the first link that can be classified decides. For a
// Core link followed by an Io link "StorageFull" the result is runtime_disk_full. At most
// kMaxCauseLinks links are looked at, which bounds the work on a long chain.
RuntimePreparationReport classify_runtime_error(const CauseChain& chain, std::string_view launcher_version) {
  for (std::size_t i = 0; i < chain.size() && i < kMaxCauseLinks; ++i) {
    const CauseLink& link = chain[i];
    switch (link.kind) {
      case CauseLink::Kind::Io: {
        // An I/O error that merely carries an HTTP, mappings or core error says less than what it
        // carries, so the walk moves on: "Other" wrapping an HTTP link ends as
        // runtime_network_error. If nothing follows, or the next link is Io or Other, the I/O
        // error is classified itself.
        if (link.wraps_next && i + 1 < chain.size()) {
          const auto next = chain[i + 1].kind;
          if (next == CauseLink::Kind::Http || next == CauseLink::Kind::Mappings || next == CauseLink::Kind::Core) {
            continue;
          }
        }
        // The general code stands unless one of the two kinds with their own advice for the player
        // replaces it. The kind's name and the system code are reported in all three cases.
        std::string_view code = "runtime_file_error";
        if (link.io_kind == "PermissionDenied") code = "runtime_access_denied";
        if (link.io_kind == "StorageFull") code = "runtime_disk_full";
        RuntimePreparationReport report = report_for(code, launcher_version);
        report.os_error = link.os_error;
        report.io_kind = link.io_kind;
        return report;
      }
      case CauseLink::Kind::Mappings: {
        // An integrity failure has no host or status to show, so it returns before those fields
        // are filled.
        if (link.mappings_integrity) return report_for("runtime_mappings_integrity", launcher_version);
        RuntimePreparationReport report = report_for("runtime_mappings_http", launcher_version);
        report.host = link.host;
        report.http_status = link.http_status;
        return report;
      }
      case CauseLink::Kind::Http: {
        RuntimePreparationReport report = report_for("runtime_network_error", launcher_version);
        // Only the host name is taken over; the path and query of the URL do not reach the report.
        if (link.url) report.host = host_of(*link.url);
        report.http_status = link.http_status;
        return report;
      }
      case CauseLink::Kind::Core:
      case CauseLink::Kind::Other:
        // Leaves the switch, not the loop, so the next link is examined.
        break;
    }
  }
  // Reached with an empty chain, or when none of the links examined could be classified.
  return report_for("runtime_metadata_error", launcher_version);
}

// Classifies a single entry. Only an Internal failure needs its chain of causes; the other kinds
// name their code directly, and wrong size and wrong SHA-1 share one since both mean the content
// is not what was expected.
RuntimePreparationReport download_error_code(const FailedDownload& entry, std::string_view launcher_version) {
  RuntimePreparationReport report;
  switch (entry.kind) {
    case FailedDownload::Kind::CacheUnavailable:
      report = report_for("offline_runtime_incomplete", launcher_version);
      break;
    case FailedDownload::Kind::InvalidSize:
    case FailedDownload::Kind::InvalidSha1:
      report = report_for("runtime_integrity_error", launcher_version);
      break;
    case FailedDownload::Kind::InvalidStatus:
      report = report_for("runtime_http_error", launcher_version);
      report.http_status = entry.status;
      break;
    case FailedDownload::Kind::Internal:
      report = classify_runtime_error(entry.cause, launcher_version);
      break;
  }
  // Set last for every kind, so the host of the entry's own URL replaces one that
  // classify_runtime_error may have taken from the cause.
  report.host = host_of(entry.url);
  return report;
}

RuntimePreparationReport classify_runtime_failure(const RuntimeFailure& failure, std::string_view launcher_version) {
  if (const auto* processor = std::get_if<ProcessorFailure>(&failure)) {
    return processor_report(*processor, launcher_version);
  }
  if (std::holds_alternative<ProcessorOutputMismatch>(failure)) {
    return report_for("runtime_processor_integrity", launcher_version);
  }
  if (std::holds_alternative<NoJavaRuntime>(failure)) return report_for("runtime_java_unavailable", launcher_version);
  if (const auto* batch = std::get_if<DownloadBatchFailure>(&failure)) return batch_report(*batch, launcher_version);
  if (const auto* operation = std::get_if<OperationFailure>(&failure)) {
    // The cause alone picks the code; the context only adds which step was under way. A denied
    // access while creating a directory gives runtime_access_denied with create_directory.
    RuntimePreparationReport report = classify_runtime_error(operation->cause, launcher_version);
    report.operation = std::string(operation_of(operation->context));
    return report;
  }
  // What remains here is OtherInstallFailure.
  return report_for("runtime_install_failed", launcher_version);
}

// An unknown code gives the issue of the table's last row, RuntimePreparationFailed.
LaunchIssueCode issue_of_diagnostic(std::string_view code) { return diagnostic(code).issue; }

// Every key is written in each report, with null where a value is unknown, so a reader can count
// on the same keys whatever failed. The order of the calls below is the order of the keys in the
// file.
std::string runtime_report_json(const RuntimePreparationReport& r) {
  std::string out;
  json::Writer w(out, json::Writer::Style::Pretty);
  const auto text = [&w](std::string_view key, const std::optional<std::string>& v) {
    w.key(key);
    if (v) w.string(*v); else w.null();
  };
  const auto signed_number = [&w](std::string_view key, const std::optional<std::int32_t>& v) {
    w.key(key);
    if (v) w.i64(*v); else w.null();
  };
  w.begin_object();
  w.key("launcher_version").string(r.launcher_version);
  w.key("code").string(r.code);
  w.key("message").string(r.message);
  signed_number("os_error", r.os_error);
  w.key("http_status");
  // The status is unsigned, so it cannot go through the signed_number helper.
  if (r.http_status) w.u64(*r.http_status); else w.null();
  text("host", r.host);
  text("processor", r.processor);
  signed_number("exit_code", r.exit_code);
  w.key("failed_downloads").u64(r.failed_downloads);
  text("io_kind", r.io_kind);
  text("operation", r.operation);
  w.end_object();
  return out;
}

std::string write_runtime_preparation_report(const std::filesystem::path& instance, const RuntimeFailure& failure,
                                             std::string_view launcher_version) {
  const RuntimePreparationReport report = classify_runtime_failure(failure, launcher_version);
  // Recorded first, so the page can offer its action even when the report cannot be written.
  record_launch_issue(instance, issue_of_diagnostic(report.code));
  bool written = false;
  // A folder that cannot be opened and a failed write both leave `written` false. Neither reaches
  // the caller as an error, since the player still has to hear about the original failure.
  if (auto folder = open_install_folder(instance)) {
    written = write_file_atomic(*folder, kRuntimeReportFile, runtime_report_json(report)).has_value();
  }
  // The code is part of the sentence in both cases, so it can be passed on even when no file
  // exists.
  std::string sentence = report.message + " Код: " + report.code + ". ";
  sentence += written ? "Отчёт: «Логи игры» → runtime-preparation-error.json."
                      : "Отчёт записать не удалось; передай поддержке этот код.";
  return sentence;
}

std::string report_runtime_failure(const std::filesystem::path& instance, RuntimeFailure failure,
                                   std::string_view launcher_version) {
  // Holds the failure for the length of the call and releases it on return, so a caller that moves
  // in long processor output need not keep a copy.
  const RuntimeFailure owned = std::move(failure);
  return write_runtime_preparation_report(instance, owned, launcher_version);
}

}  // namespace halvenrod::core
