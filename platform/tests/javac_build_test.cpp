#include "platform/testing/javac.hpp"

#include <gtest/gtest.h>

#include "platform/testing/scratch.hpp"

namespace halvenrod::platform::testing {
namespace {

constexpr std::string_view kFirst = "public class Kept { static int v = 1; }\n";
constexpr std::string_view kSecond = "public class Kept { static int v = 2; }\n";

TEST(JavacBuild, KeptBuildIsReusedOnlyForTheSameSources) {
  const TempFolder kept("halv-java-kept");
  java_build_folder() = kept.path();
  struct Reset {
    ~Reset() { java_build_folder().clear(); }
  } reset;

  const std::string built = javac_build("Kept", kFirst);
  ASSERT_FALSE(built.empty());
  // A marker in place of the kept class shows whether the next call compiled or reused it.
  write_file(kept.path() / "Kept-Kept.class", "kept");
  EXPECT_EQ(javac_build("Kept", kFirst), "kept");

  const std::string changed = javac_build("Kept", kSecond);
  EXPECT_NE(changed, "kept");
  EXPECT_NE(changed, built);
  EXPECT_EQ(javac_build("Kept", kSecond), changed);

  // A build cut short before its recipe was written is made again.
  std::filesystem::remove(kept.path() / "Kept-Kept.class.recipe");
  write_file(kept.path() / "Kept-Kept.class", "torn");
  EXPECT_EQ(javac_build("Kept", kSecond), changed);
}

}  // namespace
}  // namespace halvenrod::platform::testing
