/*
 * Checks what a preparation leaves on disk, what it refuses, and the rules for names, records and
 * the lock that it rests on. The fixture supplies a launcher folder with a small script as the old
 * launcher and signs releases for made-up ELF images, so the preparation runs on real files.
 * Tables of cases pin the exact refusal sentences and the values on both sides of a limit. The
 * swap itself is not run here.
 */
#include "core/update_transaction/transaction.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/crypto/uuid.hpp"
#include "transaction_fixture.hpp"
#include "platform/testing/failure.hpp"

using halvenrod::platform::testing::failure_of;

namespace halvenrod::core {
namespace {

using fixtures::read_bytes;
using fixtures::write_bytes;
using testing::elf_image;
using testing::file_mode;
using testing::TransactionTest;

// Sorted because directory iteration has no fixed order, and the result is compared with a literal
// list.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(TransactionTest, PreparationLaysDownTheTransactionBesideTheLauncher) {
  const std::string candidate = elf_image();
  const std::string release = release_for(candidate);
  auto helper = prepare_update_transaction(trust(), launcher, "0.4.19", release, candidate);
  ASSERT_TRUE(helper) << helper.error().message;

  const std::string id = helper->parent_path().filename().string();
  EXPECT_TRUE(crypto::Uuid::parse(id));
  // The canonical text form is 32 hex digits and 4 hyphens.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(*helper, launcher_folder / ".launcher-updates" / id / "helper.exe");
  EXPECT_EQ(names_in(helper->parent_path()),
            (std::vector<std::string>{"candidate.exe", "helper.exe", "job.json", "release.json"}));

  const std::string tx = ".launcher-updates/" + id + "/";
  EXPECT_EQ(file(tx + "release.json"), release);
  EXPECT_EQ(file(tx + "candidate.exe"), candidate);
  EXPECT_EQ(file(tx + "helper.exe"), old_bytes);
  // The pending file is a byte-for-byte copy of the job, so a reader of either gets the same
  // transaction.
  EXPECT_EQ(file(".launcher-updates/pending.json"), file(tx + "job.json"));
  // Compared as text, which also fixes the member order and the lack of spaces. The parent is this
  // test process, because the process that prepares the update is the one the helper waits for.
  EXPECT_EQ(file(tx + "job.json"),
            fmt::format(R"({{"id":"{}","target":"halvenrod","parentPid":{},"oldVersion":"0.4.19","oldSha256":"{}",)"
                        R"("newVersion":"0.5.0"}})",
                        id, ::getpid(), sha256_hex(old_bytes)));
  // The script finds the helper relative to its own location, so it does not depend on the
  // directory it is called from. The second line is the marker by which a later preparation knows
  // the script as its own.
  EXPECT_EQ(file("HALVENROD-Recover.sh"),
            "#!/bin/sh\n# HALVENROD launcher recovery v1\nexec \"$(dirname -- \"$0\")/.launcher-updates/" + id +
                "/helper.exe\" --restore-launcher-update\n");
  // Programs stay runnable; the launcher itself is untouched.
  EXPECT_EQ(file_mode(*helper), 0755u);
  EXPECT_EQ(file_mode(launcher_folder / (tx + "candidate.exe")), 0755u);
  EXPECT_EQ(file_mode(launcher_folder / "HALVENROD-Recover.sh"), 0755u);
  EXPECT_EQ(file("halvenrod"), old_bytes);
}

// The first transaction stays on disk, but the pending job and the recovery script both move on to
// the second, so a recovery undoes the latest preparation.
TEST_F(TransactionTest, ASecondPreparationStartsAFreshTransactionAndNamesIt) {
  const std::string candidate = elf_image();
  auto first = prepare(candidate);
  auto second = prepare(candidate);
  ASSERT_TRUE(first && second);
  const std::string second_id = second->parent_path().filename().string();
  EXPECT_NE(first->parent_path(), second->parent_path());
  EXPECT_TRUE(std::filesystem::exists(*first));
  EXPECT_NE(file(".launcher-updates/pending.json").find(second_id), std::string::npos);
  EXPECT_NE(file("HALVENROD-Recover.sh").find(second_id), std::string::npos);
}

// Ownership is decided by the leading marker including its final newline. What follows may differ,
// which lets a script naming an older transaction be replaced.
TEST_F(TransactionTest, ARecoveryScriptNotWrittenByTheLauncherIsNeverReplaced) {
  const std::string marker = "#!/bin/sh\n# HALVENROD launcher recovery v1\n";
  struct Case {
    std::string existing;
    bool replaced;
  } cases[] = {
      {marker + "exec old\n", true},
      {marker, true},
      {marker.substr(0, marker.size() - 1), false},  // one byte short of the marker
      {"#!/bin/sh\necho mine\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    write_bytes(launcher_folder / "HALVENROD-Recover.sh", c.existing);
    auto helper = prepare(elf_image());
    EXPECT_EQ(helper.has_value(), c.replaced) << c.existing;
    if (c.replaced) {
      EXPECT_NE(file("HALVENROD-Recover.sh"), c.existing);
    } else {
      EXPECT_TRUE(failure_of(helper).is_invalid("Файл восстановления занят другим файлом"));
      EXPECT_EQ(file("HALVENROD-Recover.sh"), c.existing);
    }
  }
}

// The five preparations run while the table is being built, before the first check. The two checks
// at the end therefore cover them together: none may leave a pending job or a recovery script.
TEST_F(TransactionTest, PreparationRefusesWhatMustNotBeInstalled) {
  const std::string candidate = elf_image();
  auto release = release_for(candidate);
  struct Case {
    const char* name;
    CoreResult<std::filesystem::path> result;
    const char* sentence;
  } cases[] = {
      {"same version", prepare(candidate, "0.4.19"), "Установлена актуальная версия лаунчера"},
      {"pre-release", prepare(candidate, "0.4.20-rc1"), "Неверная версия стабильного лаунчера"},
      {"short candidate",
       prepare_update_transaction(trust(), launcher, "0.4.19", release, candidate.substr(1)),
       "Файл обновления повреждён. Текущий лаунчер сохранён"},
      {"not signed by the update key",
       prepare_update_transaction(trust(), launcher, "0.4.19", fixtures::TestSigner{}.envelope("{}"), candidate),
       "Подпись сборки не подтверждена. Установка остановлена"},
      {"no folder", prepare_update_transaction(trust(), "halvenrod", "0.4.19", release, candidate),
       "Нет папки лаунчера"},
  };
  for (auto& c : cases) {
    ASSERT_FALSE(c.result) << c.name;
    EXPECT_TRUE(c.result.error().is_invalid(c.sentence)) << c.name << ": " << c.result.error().message;
  }
  EXPECT_FALSE(exists(".launcher-updates/pending.json"));
  EXPECT_FALSE(exists("HALVENROD-Recover.sh"));
}

// The file exists and the release is good, so the reserved name con before the dot is what stops
// the preparation.
TEST_F(TransactionTest, ALauncherNameTheRuleRefusesStopsThePreparation) {
  const std::string candidate = elf_image();
  const auto odd = launcher_folder / "con.bin";
  write_bytes(odd, old_bytes);
  auto r = prepare_update_transaction(trust(), odd, "0.4.19", release_for(candidate), candidate);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_invalid("Неверное имя исполняемого файла лаунчера"));
}

// Size and digest are taken from the same bytes in the table, so they match and the header alone
// decides. The machine numbers are those of the ELF standard, and 63 bytes is one short of a
// 64-bit ELF header.
TEST(UpdateFileCheck, OnlyTheSignedX8664ProgramPasses) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* sentence;  // nullptr: accepted
  } cases[] = {
      {"x86-64 program", elf_image(), nullptr},
      {"i386 program", elf_image(3), "Обновление не является лаунчером для Linux x64"},
      {"aarch64 program", elf_image(183), "Обновление не является лаунчером для Linux x64"},
      {"32-bit class", elf_image(62, 8192, 1), "Обновление не является лаунчером для Linux x64"},
      {"63 bytes", elf_image(62, 63), "Обновление не является лаунчером для Linux x64"},
      {"Windows program", "MZ" + std::string(8190, '\0'), "Обновление не является лаунчером для Linux x64"},
  };
  for (const auto& c : cases) {
    Release release;
    release.size = c.bytes.size();
    release.sha256 = sha256_hex(c.bytes);
    auto ok = check_update_file(release, c.bytes);
    if (c.sentence == nullptr) {
      EXPECT_TRUE(ok) << c.name;
    } else {
      ASSERT_FALSE(ok) << c.name;
      EXPECT_TRUE(ok.error().is_invalid(c.sentence)) << c.name;
    }
  }
  // Size and digest come first: a damaged file is damaged, whatever its header says.
  Release release;
  // Wrong in two ways: an i386 header, and 8192 bytes where the release says 8193. The sentence
  // about damage shows which check runs first.
  const std::string bytes = elf_image(3);
  release.size = bytes.size() + 1;
  release.sha256 = sha256_hex(bytes);
  EXPECT_TRUE(failure_of(check_update_file(release, bytes)).is_invalid("Файл обновления повреждён. Текущий лаунчер сохранён"));
}

// Device names are refused in either case and with further extensions, as in NUL and aux.tar.exe,
// while com0 is not one of them. Length ends at 240. The bytes c2 85 are the control character
// U+0085 in UTF-8, so control characters beyond ASCII are refused too.
TEST(LauncherExeName, Rule) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"halvenrod", true},       {"Launcher.EXE", true},  {"com0.exe", true},     {"HALVENROD Лаунчер", true},
      {"con.exe", false},        {"lpt9.exe", false},     {"aux.tar.exe", false}, {"NUL", false},
      {std::string(240, 'a'), true},                      {std::string(241, 'a'), false},
      {"", false},               {".", false},            {"..", false},          {"a:b", false},
      {"a/b", false},            {"a\\b", false},         {"a\x01", false},       {"a\x7f", false},
      {"a\xc2\x85", false},      {"a\"b", false},         {"a|b", false},         {"a?b", false},
  };
  for (const auto& c : cases) {
    auto r = check_launcher_exe_name(c.name);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (!r) {
      EXPECT_TRUE(r.error().is_invalid("Неверное имя исполняемого файла лаунчера"));
    }
  }
}

TEST(TransactionRecords, ReadStrictlyAndWriteCompactly) {
  const Job job{"f81d4fae-7dec-11d0-a765-00a0c91e6bf6", "halvenrod", 4242, "0.4.19", std::string(64, 'a'), "0.5.0"};
  auto back = read_job(write_job(job));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->parent_pid, 4242u);
  EXPECT_EQ(write_receipt({"x", "0.4.19", "rolledBack"}), R"({"id":"x","version":"0.4.19","status":"rolledBack"})");
  // Unknown members are skipped, whereas a missing or repeated one is an error.
  EXPECT_TRUE(read_receipt(R"({"id":"x","version":"1","status":"ready","extra":[1]})"));

  const char* refused[] = {
      R"({"id":"x","version":"1"})",                               // missing member
      R"({"id":"x","version":"1","status":"ready","id":"y"})",     // repeated member
      R"(["x","1","ready"])",                                      // not an object
  };
  for (const char* text : refused) {
    auto r = read_receipt(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind, CoreErrorKind::Json);
  }
  std::string big = write_job(job);
  // 4294967296 is 2^32, one more than 32 bits can hold. Wrapped around it would become 0, an id
  // for which the helper does not wait at all, so the reader has to refuse it.
  big.replace(big.find("4242"), 4, "4294967296");
  EXPECT_FALSE(read_job(big));
}

// Both attempts come from one process, so a lock that shuts out other processes alone would fail
// this test. After the unlock the same folder can be locked again.
TEST_F(TransactionTest, OneLauncherHoldsTheInstallationAtATime) {
  // An existing lock file is used as it is, never truncated.
  write_bytes(launcher_folder / ".launcher-updates/installation.lock", "keep");
  auto first = lock_installation(launcher_folder);
  ASSERT_TRUE(first) << first.error().message;
  auto second = lock_installation(launcher_folder);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is_invalid("Лаунчер уже открыт. Переключись в его окно"));
  EXPECT_EQ(file(".launcher-updates/installation.lock"), "keep");
  first->unlock();
  EXPECT_TRUE(lock_installation(launcher_folder));

  // A fresh folder gets the update folder and the lock file.
  const auto other = dir.path() / "other";
  // Nothing has created this folder before, so the lock has to make the path down to its file.
  EXPECT_TRUE(lock_installation(other));
  EXPECT_TRUE(std::filesystem::is_regular_file(other / ".launcher-updates/installation.lock"));
}

}  // namespace
}  // namespace halvenrod::core
