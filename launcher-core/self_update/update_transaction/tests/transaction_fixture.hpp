#pragma once
// A launcher folder for the transaction tests: a stand-in old launcher (a shell script that
// records each start), a release signed in the test for a candidate file, and helpers to read
// what landed on disk.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/digest/sha256.hpp"
#include "core/fixtures/fake_release_service.hpp"
#include "core/fixtures/fresh_folder.hpp"
#include "core/launcher_update/release.hpp"
#include "core/update_transaction/transaction.hpp"

namespace halvenrod::core::testing {

using fixtures::read_bytes;
using fixtures::write_bytes;

// A 64-bit little-endian ELF header for a given machine, padded to `size` bytes.
inline std::string elf_image(std::uint16_t machine = 62, std::size_t size = 8192, unsigned char elf_class = 2) {
  std::string bytes(size, '\0');
  bytes.replace(0, 4, "\x7f" "ELF");
  bytes[4] = static_cast<char>(elf_class);
  bytes[5] = 1;
  bytes[16] = 3;  // a position-independent executable
  bytes[18] = static_cast<char>(machine & 0xff);
  bytes[19] = static_cast<char>(machine >> 8);
  return bytes;
}

inline unsigned file_mode(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class TransactionTest : public ::testing::Test {
 protected:
  fixtures::FreshFolder dir{"halv-update"};
  // Signs and names the releases; nothing is served.
  fixtures::FakeReleaseService releases = fixtures::FakeReleaseService::offline("files.example.test");
  std::filesystem::path launcher_folder = dir.path() / "launcher";
  std::filesystem::path launcher = launcher_folder / "halvenrod";
  // Each start of the stand-in old launcher appends a line to this file.
  std::filesystem::path old_starts = dir.path() / "old-starts";
  std::string old_bytes;

  void SetUp() override {
    ASSERT_TRUE(dir.created());
    old_bytes = fmt::format("#!/bin/sh\necho started >> '{}'\n", old_starts.string());
    write_bytes(launcher, old_bytes);
    std::filesystem::permissions(launcher, std::filesystem::perms(0755));
  }

  UpdaterTrust trust() const { return releases.trust(); }

  // The signed release document for `candidate` under `version`.
  std::string release_for(std::string_view candidate, std::string_view version = "0.5.0",
                          std::uint64_t sequence = 21) const {
    return releases.sign({.version = std::string(version), .sequence = sequence, .notes = ""}, candidate);
  }

  CoreResult<std::filesystem::path> prepare(std::string_view candidate, std::string_view version = "0.5.0") {
    return prepare_update_transaction(trust(), launcher, "0.4.19", release_for(candidate, version), candidate);
  }

  std::string file(std::string_view rel) const { return read_bytes(launcher_folder / rel); }
  bool exists(std::string_view rel) const { return std::filesystem::exists(launcher_folder / rel); }
  std::size_t old_start_count() const {
    const std::string text = read_bytes(old_starts);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
};

}  // namespace halvenrod::core::testing
