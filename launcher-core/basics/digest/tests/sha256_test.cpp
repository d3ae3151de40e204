/*
 * Checks the digest functions against known answers, then checks the streaming file version
 * against the in-memory one, so the second test leans on the first. Files are written to a fresh
 * folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/digest/sha256.hpp"
#include "core/fixtures/fresh_folder.hpp"
#include "platform/dir.hpp"

namespace halvenrod::core {
namespace {

namespace fs = std::filesystem;

TEST(Sha256, KnownAnswers) {
  struct Case {
    std::string input;
    std::string hex;
  };
  // The 56-byte input leaves no room for the padding and length in its first 64-byte block, so a
  // second block is needed.
  const std::vector<Case> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha256_hex(c.input), c.hex);
    EXPECT_EQ(sha256_bytes_hex(c.input), c.hex);
  }
}

TEST(Sha256, FilesAroundTheReadSizeMatchTheInMemoryDigest) {
  const fixtures::FreshFolder fresh("halv-digest");
  ASSERT_TRUE(fresh.created());
  const fs::path& dir = fresh.path();
  // These sizes give no data, one byte under a full read, exactly one, one byte over, and several
  // reads with a 17-byte rest.
  for (std::size_t size : {std::size_t{0}, kDigestReadSize - 1, kDigestReadSize, kDigestReadSize + 1,
                           3 * kDigestReadSize + 17}) {
    std::string bytes(size, '\0');
    // The pattern starts 7, 38, 69 and takes in zero and newline bytes, hence the binary mode
    // below.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + 7) & 0xFF);
    const fs::path file = dir / ("f" + std::to_string(size));
    // The temporary stream closes at the end of this statement, so the data is written out before
    // hashing begins.
    std::ofstream(file, std::ios::binary) << bytes;
    auto hex = sha256_file_hex(file);
    ASSERT_TRUE(hex) << hex.error().message;
    EXPECT_EQ(*hex, sha256_hex(bytes)) << size;
  }

  // From the current position to the end, and the handle is consumed.
  auto folder = platform::Dir::open(dir);
  ASSERT_TRUE(folder);
  std::ofstream(dir / "tail", std::ios::binary) << "xxabc";
  auto file = folder->open_file("tail", platform::OpenOptions::read_only());
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->seek(2));
  auto tail = sha256_file_hex(std::move(*file));
  ASSERT_TRUE(tail);
  EXPECT_EQ(*tail, sha256_hex("abc"));

  // The folder exists, so it is opening the file that fails.
  auto missing = sha256_file_hex(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, CoreErrorKind::Io);
}

}  // namespace
}  // namespace halvenrod::core
