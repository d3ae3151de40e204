/*
 * Runs the probe on real files below a fresh folder and compares their bytes before, during and
 * after. The cases are the round trip, a missing settings file, the limits on size and kind of
 * file, and damaged records. Tests of a refusal also look at the disk afterwards, since a refused
 * call must not change what was there.
 */
#include "core/shader_probe/shader_probe.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/fixtures/fresh_folder.hpp"
#include "platform/testing/failure.hpp"

using halvenrod::platform::testing::failure_of;

namespace halvenrod::core {
namespace {

namespace fs = std::filesystem;
using fixtures::FreshFolder;
using fixtures::read_bytes;
using fixtures::write_bytes;

class ShaderProbe : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so the folder is not shared; a failed assertion here
  // skips the test body.
  void SetUp() override { ASSERT_TRUE(root_.created()); }
  fs::path instance() const { return root_.path() / "alpha"; }
  fs::path settings() const { return instance() / "config/iris.properties"; }
  fs::path record() const { return instance() / ".halvenrod/iris-probe.json"; }
  FreshFolder root_;
};

TEST_F(ShaderProbe, ProbeAndRestoreGiveBackTheExactBytes) {
  // The binary entry needs its explicit length, because a string made from the bare literal would
  // end at \0. Its 0xFF covers a byte above 127, which the record must hold as 255.
  const std::string files[] = {
      "enableShaders=true\nshaderPack=Complementary.zip",  // last line without a line end
      "enableShaders=true\r\nshaderPack=x.zip\r\n",        // CRLF kept as it is
      std::string("bin\0ary\xFF\n", 10),
      "",
  };
  for (const auto& original : files) {
    SCOPED_TRACE(testing::PrintToString(original));
    write_bytes(settings(), original);
    ASSERT_TRUE(start_iris_probe(instance()).has_value());
    // The addition is spelled out here, so a change to kIrisProbeAddition shows up as a failure.
    EXPECT_EQ(read_bytes(settings()), original + "\n\nenableShaders=false\n");
    // A second start without an exit first returns to the player's file, so one addition only.
    ASSERT_TRUE(start_iris_probe(instance()).has_value());
    EXPECT_EQ(read_bytes(settings()), original + "\n\nenableShaders=false\n");
    ASSERT_TRUE(restore_iris_probe(instance()).has_value());
    EXPECT_EQ(read_bytes(settings()), original);
    EXPECT_FALSE(fs::exists(record()));
  }
}

TEST_F(ShaderProbe, WithoutASettingsFileTheProbeAddsAndRemovesOne) {
  EXPECT_TRUE(restore_iris_probe(instance()).has_value()) << "no record: nothing to do";
  EXPECT_FALSE(fs::exists(settings()));
  ASSERT_TRUE(start_iris_probe(instance()).has_value());
  EXPECT_EQ(read_bytes(record()), "null");
  EXPECT_EQ(read_bytes(settings()), "\n\nenableShaders=false\n");
  // Two line feeds, 19 characters and one more line feed make 22.
  EXPECT_EQ(read_bytes(settings()).size(), 22u);
  ASSERT_TRUE(restore_iris_probe(instance()).has_value());
  EXPECT_FALSE(fs::exists(settings()));
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(ShaderProbe, SettingsFileLimitAndShape) {
  // The limit itself is still accepted. Each byte is written as 97, so the record has 786433
  // characters and stays within its own limit.
  write_bytes(settings(), std::string(kMaxIrisSettings, 'a'));
  ASSERT_TRUE(start_iris_probe(instance()).has_value());
  ASSERT_TRUE(restore_iris_probe(instance()).has_value());

  write_bytes(settings(), std::string(kMaxIrisSettings + 1, 'a'));
  auto refused = start_iris_probe(instance());
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is_invalid(kBadIrisFileMessage));
  EXPECT_FALSE(fs::exists(record())) << "nothing is written before the checks pass";

  fs::remove(settings());
  fs::create_directories(settings());
  EXPECT_TRUE(failure_of(start_iris_probe(instance())).is_invalid(kBadIrisFileMessage));
  fs::remove(settings());
  write_bytes(root_.path() / "elsewhere", "x");
  fs::create_symlink(root_.path() / "elsewhere", settings());
  // Any error will do for a link; what matters is that the file it points to keeps its content.
  EXPECT_FALSE(start_iris_probe(instance()).has_value());
  EXPECT_EQ(read_bytes(root_.path() / "elsewhere"), "x");
}

TEST_F(ShaderProbe, BadRecordsChangeNothing) {
  struct Case {
    std::string record;
    CoreErrorKind kind;
  };
  std::string too_long = "[0";  // one element more than a settings file may have
  // Adds 262144 zeros to the first one: 262145 elements in 524291 characters. That is below
  // kMaxIrisProbeRecord, so the record is read and parsed, and the check on the saved size refuses
  // it.
  for (std::size_t i = 0; i < kMaxIrisSettings; ++i) too_long += ",0";
  too_long += "]";
  const Case cases[] = {
      {"[256]", CoreErrorKind::Json},   {"[-1]", CoreErrorKind::Json}, {"[1.5]", CoreErrorKind::Json},
      {"[\"a\"]", CoreErrorKind::Json}, {"[1] x", CoreErrorKind::Json}, {"", CoreErrorKind::Json},
      {too_long, CoreErrorKind::Invalid},
  };
  for (const auto& c : cases) {
    // Cut to 20 characters because too_long would flood the trace.
    SCOPED_TRACE(c.record.substr(0, 20));
    write_bytes(settings(), "probed");
    write_bytes(record(), c.record);
    auto failed = restore_iris_probe(instance());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, c.kind);
    EXPECT_EQ(read_bytes(settings()), "probed");
    EXPECT_EQ(read_bytes(record()), c.record);
  }
  // A file refused by read_iris_probe is Invalid as well, so only the message shows which check
  // refused this record.
  write_bytes(record(), too_long);
  EXPECT_TRUE(failure_of(restore_iris_probe(instance())).is_invalid(kIrisBackupTooLargeMessage));

  // Spaces around the array are accepted, and an array without elements restores an empty file
  // where null would remove it.
  write_bytes(record(), " [ ] ");
  ASSERT_TRUE(restore_iris_probe(instance()).has_value());
  EXPECT_TRUE(fs::exists(settings()));
  EXPECT_EQ(read_bytes(settings()), "");
}

}  // namespace
}  // namespace halvenrod::core
