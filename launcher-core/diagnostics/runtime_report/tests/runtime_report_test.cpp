/*
 * Checks how install and preparation failures become a diagnostic code with details, a coarser
 * launch issue and a sentence for the player. A test builds a failure, passes it through classify
 * and compares the code with the fields that failure can fill; a field that does not apply stays
 * empty. Errors of the base installer first go through runtime_failure_of, which turns them into
 * the same kind of value as the hand-built ones. The last test continues to the disk: it writes a
 * report below a fresh folder and reads back the recorded issue and the JSON bytes.
 */
#include "core/runtime_report/runtime_report.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "core/fixtures/fresh_folder.hpp"
#include "common/http/client.hpp"
#include "tessellark/base/error.hpp"

namespace halvenrod::core {
namespace {

namespace fs = std::filesystem;
using fixtures::FreshFolder;
using fixtures::read_bytes;

// Comes back as launcher_version in the JSON text of the last test, so the two must change
// together.
constexpr std::string_view kVersion = "0.4.19";

// Fixes the version so that a test states just the failure; the failure structs used below convert
// to RuntimeFailure at the call.
RuntimePreparationReport classify(const RuntimeFailure& failure) { return classify_runtime_failure(failure, kVersion); }

// The result depends on the order of the text rules as well as on the text. In the first case one
// stream holds an access message and the other an out-of-memory one; the memory code wins, so
// memory is tried before access and both streams count. Different codes can share an issue:
// runtime_java_broken and runtime_processor_failed both give RuntimePreparationFailed.
TEST(RuntimeReport, ProcessorOutputDecidesInRuleOrder) {
  struct Case {
    std::string name;
    std::string out, err;
    std::string_view code;
    LaunchIssueCode issue;
  };
  // With 65536 filler characters in front, OutOfMemoryError lies beyond the scanned part and the
  // result falls back to runtime_processor_failed. In the last case "java" ends one stream and
  // ".dll" is the other; they must not be read together as java.dll, which would give
  // runtime_java_broken.
  const Case cases[] = {
      {"memory wins over access", "Access Is Denied", "Exception: java.lang.OutOfMemoryError: heap",
       "runtime_processor_memory", LaunchIssueCode::RuntimeMemory},
      {"no heap", "Could Not Reserve Enough Space for object heap", "", "runtime_processor_memory",
       LaunchIssueCode::RuntimeMemory},
      {"access", "", "java.nio.file.AccessDeniedException: C:\\x", "runtime_processor_access_denied",
       LaunchIssueCode::RuntimeAccessDenied},
      {"broken java", "Error loading java.dll", "", "runtime_java_broken", LaunchIssueCode::RuntimePreparationFailed},
      {"memory past the scanned head", std::string(65536, 'x') + "OutOfMemoryError", "", "runtime_processor_failed",
       LaunchIssueCode::RuntimePreparationFailed},
      {"the two heads are joined by a line feed", std::string(65535, 'x') + "java", ".dll", "runtime_processor_failed",
       LaunchIssueCode::RuntimePreparationFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The exit code does not fit in a signed 32-bit number, so the cast wraps it: 3221225477 -
    // 4294967296 = -1073741819, the value expected below.
    const auto report = classify(ProcessorFailure{"net.neoforged:binarypatcher:2.0.0:fatjar", c.out, c.err,
                                                  static_cast<std::int32_t>(3221225477u)});
    EXPECT_EQ(report.code, c.code);
    EXPECT_EQ(issue_of_diagnostic(report.code), c.issue);
    EXPECT_EQ(report.processor, "net.neoforged:binarypatcher:2.0.0:fatjar");
    EXPECT_EQ(report.exit_code, -1073741819);
    EXPECT_EQ(report.host, std::nullopt);
  }
  // These three carry no output and no causes, so the type of the failure alone picks the code.
  EXPECT_EQ(classify(ProcessorOutputMismatch{}).code, "runtime_processor_integrity");
  EXPECT_EQ(classify(NoJavaRuntime{}).code, "runtime_java_unavailable");
  EXPECT_EQ(classify(OtherInstallFailure{}).code, "runtime_install_failed");
}

// One entry is chosen to explain the whole batch, and its place in the list does not decide the
// choice. Code, host, status and OS error come from that entry, while failed_downloads counts them
// all.
TEST(RuntimeReport, DownloadBatchesPreferTheActionableEntry) {
  using K = FailedDownload::Kind;
  const auto mixed = classify(DownloadBatchFailure{{
      {K::InvalidStatus, "https://libraries.minecraft.net/a.jar", 404, {}},
      {K::InvalidSha1, "https://piston-data.mojang.com/b.jar", 0, {}},
      {K::CacheUnavailable, "https://resources.download.minecraft.net/c", 0, {}},
  }});
  // The checksum failure in second place wins over the 404 before it and the cache miss after it.
  EXPECT_EQ(mixed.code, "runtime_integrity_error");
  EXPECT_EQ(issue_of_diagnostic(mixed.code), LaunchIssueCode::RuntimePreparationFailed);
  EXPECT_EQ(mixed.failed_downloads, 3u);
  EXPECT_EQ(mixed.host, "piston-data.mojang.com");
  // The 404 belongs to an entry that was not chosen. The chosen one has status 0, which is
  // reported as no status.
  EXPECT_EQ(mixed.http_status, std::nullopt);

  const auto refused = classify(DownloadBatchFailure{{{K::InvalidStatus, "https://maven.neoforged.net/x", 503, {}}}});
  EXPECT_EQ(refused.code, "runtime_http_error");
  EXPECT_EQ(issue_of_diagnostic(refused.code), LaunchIssueCode::RuntimeNetworkFailed);
  EXPECT_EQ(refused.http_status, 503);
  EXPECT_EQ(refused.failed_downloads, 1u);

  const auto full = classify(DownloadBatchFailure{{
      {K::CacheUnavailable, "https://a.example/1", 0, {}},
      {K::Internal, "not a url", 0, {CauseLink::io("StorageFull", ENOSPC)}},
  }});
  // The full disk sits in the cause chain of the Internal entry and wins over the cache miss
  // listed first.
  EXPECT_EQ(full.code, "runtime_disk_full");
  EXPECT_EQ(full.os_error, ENOSPC);
  EXPECT_EQ(full.host, std::nullopt) << "the entry's URL does not parse";

  // On its own, the same kind of cache miss does decide the code.
  EXPECT_EQ(classify(DownloadBatchFailure{{{K::CacheUnavailable, "https://a.example/1", 0, {}}}}).code,
            "offline_runtime_incomplete");
  // An empty batch still gets a code, the general download one, and its count is 0 rather than
  // absent.
  const auto none = classify(DownloadBatchFailure{});
  EXPECT_EQ(none.code, "runtime_download_error");
  EXPECT_EQ(none.failed_downloads, 0u);
}

TEST(RuntimeReport, OperationFailuresWalkTheCauseChain) {
  // Linux has access denied as EACCES (13), where Windows reports code 5.
  const auto spawn = classify(OperationFailure{"spawn: java", {CauseLink::other(), CauseLink::io("PermissionDenied", EACCES)}});
  // The first link gives no reason, so the code, errno and kind must come from the second. The
  // operation name comes from the context text instead.
  EXPECT_EQ(spawn.code, "runtime_access_denied");
  EXPECT_EQ(issue_of_diagnostic(spawn.code), LaunchIssueCode::RuntimeAccessDenied);
  EXPECT_EQ(spawn.os_error, EACCES);
  EXPECT_EQ(spawn.io_kind, "PermissionDenied");
  EXPECT_EQ(spawn.operation, "java_processor_spawn");

  struct Case {
    std::string context;
    CauseChain chain;
    std::string_view code;
    std::string_view operation;
  };
  // Twelve links without a reason put StorageFull in thirteenth place. The code expected for this
  // chain is runtime_metadata_error and not runtime_disk_full, so the walk has to stop before it
  // gets there.
  CauseChain long_chain(12, CauseLink::other());
  long_chain.push_back(CauseLink::io("StorageFull", ENOSPC));
  // In the first two rows an I/O link stands before the mappings link, yet the mappings link
  // decides the code. A chain without links falls back to runtime_metadata_error and still gets
  // its operation from the context. Rows 0 and 3 are used again by index after the loop, so new
  // rows belong at the end.
  const Case cases[] = {
      {"launcher processor transport", {CauseLink::io("Other", std::nullopt, true), CauseLink::mappings_http("piston-data.mojang.com", 403)},
       "runtime_mappings_http", "minecraft_mappings_download"},
      {"launcher processor transport", {CauseLink::io("Other", std::nullopt, true), CauseLink::mappings_integrity_failure()},
       "runtime_mappings_integrity", "minecraft_mappings_download"},
      {"Java-compatible Windows path", {CauseLink::io("NotFound", ENOENT)}, "runtime_file_error", "windows_java_path"},
      {"canonicalize: x", {CauseLink::http("https://maven.neoforged.net/a", 502)}, "runtime_network_error",
       "resolve_file_path"},
      {"extract: x", {CauseLink::core(), CauseLink::io("StorageFull", ENOSPC)}, "runtime_disk_full",
       "extract_component"},
      {"create dir: /x", {}, "runtime_metadata_error", "create_directory"},
      {"copy: x", long_chain, "runtime_metadata_error", "installer_file_operation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.context);
    const auto report = classify(OperationFailure{c.context, c.chain});
    EXPECT_EQ(report.code, c.code);
    EXPECT_EQ(report.operation, c.operation);
  }
  const auto mappings = classify(OperationFailure{"launcher processor transport", cases[0].chain});
  EXPECT_EQ(mappings.host, "piston-data.mojang.com");
  EXPECT_EQ(mappings.http_status, 403);
  EXPECT_EQ(classify(OperationFailure{"canonicalize: x", cases[3].chain}).host, "maven.neoforged.net");
}

TEST(RuntimeReport, BaseInstallerFailuresAreTranslated) {
  tessellark::DownloadBatchResult batch;
  batch.results.push_back(std::unexpected(tessellark::EntryError{{"https://a.example/ok", "ok"},
                                                                 tessellark::EntryErrorKind::invalid_status(404)}));
  batch.results.push_back(std::unexpected(tessellark::EntryError{
      {"https://b.example/x", "x"}, tessellark::EntryErrorKind::from(platform::error_from_errno(EACCES))}));
  // Lists the positions in results that hold errors, here both. It must be filled before batch is
  // moved into the error below.
  batch.failed = {0, 1};
  const auto report = classify(runtime_failure_of(tessellark::BaseInstallError::download_failed(std::move(batch))));
  // The EACCES of the second entry outranks the 404 of the first, so the host is the second one's,
  // while both are counted.
  EXPECT_EQ(report.code, "runtime_access_denied");
  EXPECT_EQ(report.host, "b.example");
  EXPECT_EQ(report.failed_downloads, 2u);

  const auto dir = classify(runtime_failure_of(
      tessellark::create_dir_error(platform::error_from_errno(ENOSPC), "/data/runtime/versions")));
  // ENOSPC goes in as a platform error and comes out as the disk-full code with the kind name
  // StorageFull.
  EXPECT_EQ(dir.code, "runtime_disk_full");
  EXPECT_EQ(dir.operation, "create_directory");
  EXPECT_EQ(dir.io_kind, "StorageFull");
  EXPECT_EQ(classify(runtime_failure_of(tessellark::BaseInstallError::jvm_not_found(21))).code,
            "runtime_java_unavailable");
  EXPECT_EQ(classify(runtime_failure_of(tessellark::BaseInstallError::main_class_not_found())).code,
            "runtime_install_failed");
}

// A step that fails on the network (nothing listens at the address) reports the host it asked.
TEST(RuntimeReport, NetworkFailureOfAStepNamesItsHost) {
  auto client = http::Client::create({});
  ASSERT_TRUE(client);
  http::Request request;
  request.url = "https://127.0.0.1:1/net/neoforged/neoforge/maven-metadata.xml";
  auto failed = client->perform(request);
  ASSERT_FALSE(failed);
  // Checked before the error is moved into context_error below; the host expected in the report
  // comes from this URL.
  EXPECT_EQ(failed.error().url, request.url);
  const auto report = classify(
      runtime_failure_of(tessellark::BaseInstallError::context_error(std::move(failed.error()), "request neoforge repo")));
  EXPECT_EQ(report.code, "runtime_network_error");
  EXPECT_EQ(report.host, "127.0.0.1");
  // The same operation as for "copy: x" above, so this name does not tell which step failed; the
  // host does.
  EXPECT_EQ(report.operation, "installer_file_operation");
}

// Compares three results of one call: the returned sentence, the issue recorded for the instance
// and the JSON file. The test does not create the instance folder, so the call has to.
TEST(RuntimeReport, WrittenReportRecordedIssueAndSentence) {
  FreshFolder root;
  ASSERT_TRUE(root.created());
  const fs::path instance = root.path() / "alpha";
  const std::string sentence = write_runtime_preparation_report(
      instance, DownloadBatchFailure{{{FailedDownload::Kind::InvalidStatus, "https://maven.neoforged.net/x", 503, {}}}},
      kVersion);
  EXPECT_EQ(sentence,
            "Сервер компонентов игры отклонил загрузку. Повтори запуск позже; подробности — в отчёте подготовки. "
            "Код: runtime_http_error. Отчёт: «Логи игры» → runtime-preparation-error.json.");
  EXPECT_EQ(read_launch_issue(instance)->code, LaunchIssueCode::RuntimeNetworkFailed);
  // Compared byte for byte, which fixes the key order, the two-space indent, null for an empty
  // field and the lack of a final line feed. The message here leaves out the code and the report
  // location that end the returned sentence.
  EXPECT_EQ(read_bytes(instance / "logs/runtime-preparation-error.json"),
            "{\n"
            "  \"launcher_version\": \"0.4.19\",\n"
            "  \"code\": \"runtime_http_error\",\n"
            "  \"message\": \"Сервер компонентов игры отклонил загрузку. Повтори запуск позже; подробности — в отчёте "
            "подготовки.\",\n"
            "  \"os_error\": null,\n"
            "  \"http_status\": 503,\n"
            "  \"host\": \"maven.neoforged.net\",\n"
            "  \"processor\": null,\n"
            "  \"exit_code\": null,\n"
            "  \"failed_downloads\": 1,\n"
            "  \"io_kind\": null,\n"
            "  \"operation\": null\n"
            "}");

  // A report that cannot be written still leaves the recorded code.
  fs::remove(instance / "logs/runtime-preparation-error.json");
  // A folder with a child now stands at the report's path, so no file can be put there. The
  // earlier report had to go first because create_directories cannot pass through a regular file.
  fs::create_directories(instance / "logs/runtime-preparation-error.json/blocked");
  const std::string unwritten = report_runtime_failure(instance, NoJavaRuntime{}, kVersion);
  EXPECT_EQ(unwritten, "Не удалось подобрать Java 21 для этой системы. Открой отчёт об ошибке подготовки. "
                       "Код: runtime_java_unavailable. Отчёт записать не удалось; передай поддержке этот код.");
  // Differs from the issue recorded by the first call, which shows that the second call stored its
  // own in spite of the failed write.
  EXPECT_EQ(read_launch_issue(instance)->code, LaunchIssueCode::RuntimePreparationFailed);
}

}  // namespace
}  // namespace halvenrod::core
