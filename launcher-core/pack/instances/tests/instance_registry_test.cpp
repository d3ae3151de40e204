/*
 * Checks the id rule, the two JSON readers and the folder scans. The first tests pass plain values
 * and need no disk; the Instances fixture builds a throwaway data folder in which prepare() plants
 * a state file and, on request, a manifest. The scan tests mix valid folders with ones that break
 * a single rule, so a wrong extra entry in the result points at the rule that slipped.
 */
#include "core/instances/instance_registry.hpp"
#include "core/install/instance_state.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace halvenrod::core;

namespace {

// mkdtemp fills in the X's within the buffer it is given, hence the mutable string. On destruction
// remove_all deletes links themselves and does not follow them, so the linked folders planted by
// the tests cause no trouble.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "halv-instances-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  // The temporary stream closes at the end of the statement, so the file is complete when write
  // returns.
  std::ofstream(file, std::ios::binary) << text;
}

// instance() takes any name without checking it, which lets tests plant folders with invalid ids.
// "{}" is enough as a manifest because these tests probe for the file and do not open its content.
class Instances : public ::testing::Test {
 protected:
  fs::path instance(std::string_view id) { return data_.path() / "instances" / std::string(id); }
  void prepare(std::string_view id, std::string_view state, bool manifest = false) {
    write(instance(id) / ".halvenrod/state.json", state);
    if (manifest) write(instance(id) / ".halvenrod/installed-manifest.json", "{}");
  }
  TempDir data_;
};

}  // namespace

TEST(ServerId, Rule) {
  EXPECT_TRUE(is_valid_server_id("abc-1"));
  EXPECT_TRUE(is_valid_server_id(std::string(64, 'a')));
  for (std::string_view bad : {"", "ABC", "a_b", "a.b", "a b", "ы"}) EXPECT_FALSE(is_valid_server_id(bad)) << bad;
  // 64 characters are the longest id; one more is refused.
  EXPECT_FALSE(is_valid_server_id(std::string(65, 'a')));
}

TEST(ServerId, InstanceDir) {
  // /data need not exist, since the path is only put together.
  auto dir = instance_dir("/data", "abc-1");
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, fs::path("/data/instances/abc-1"));
  for (std::string_view bad : {"ABC", "a_b", ""}) {
    auto refused = instance_dir("/data", bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(user_message(refused.error()), "Неверный идентификатор сервера");
  }
}

TEST(InstalledState, SequenceForms) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> sequence;
  };
  // 18446744073709551615 is the largest 64-bit unsigned value and is accepted; one more does not
  // fit and gives none. 1.0 and 1e2 are whole numbers but not written as integers, so they are
  // refused as well.
  const Case cases[] = {
      {R"({"sequence":3})", 3},
      {R"( {"sequence":3,"files":[],"manifestHash":"x"} )", 3},
      {"{\"sequence\":18446744073709551615}\n", 18446744073709551615ull},
      {R"({"sequence":0})", std::nullopt},
      {R"({"sequence":-1})", std::nullopt},
      {R"({"sequence":1.0})", std::nullopt},
      {R"({"sequence":1e2})", std::nullopt},
      {R"({"sequence":"3"})", std::nullopt},
      {R"({"sequence":18446744073709551616})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([3])", std::nullopt},
      {R"({"sequence":3} x)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(prepared_sequence(c.text), c.sequence) << c.text;
}

TEST(ReleaseLabel, PackDescription) {
  std::string fifty_cyrillic;
  // Each letter takes two bytes in UTF-8, so 50 of them make exactly the 100 allowed; the case
  // with an added x has 101 and falls back to the sequence label.
  for (int i = 0; i < 50; ++i) fifty_cyrillic += "ж";
  struct Case {
    std::optional<std::string> description;
    std::string label;
  };
  const Case cases[] = {
      {std::nullopt, "выпуск 3"},
      {R"({"deliveryRelease":3,"packVersion":"1.4 Зима"})", "1.4 Зима"},
      {R"({"deliveryRelease":2,"packVersion":"1.4"})", "выпуск 3"},
      {R"({"deliveryRelease":"3","packVersion":"1.4"})", "выпуск 3"},
      {R"({"deliveryRelease":3.0,"packVersion":"1.4"})", "выпуск 3"},
      {R"({"deliveryRelease":3,"packVersion":""})", ""},
      {R"({"deliveryRelease":3,"packVersion":")" + fifty_cyrillic + "\"}", fifty_cyrillic},
      {R"({"deliveryRelease":3,"packVersion":")" + fifty_cyrillic + "x\"}", "выпуск 3"},
      {R"({"deliveryRelease":3})", "выпуск 3"},
      {"not json", "выпуск 3"},
  };
  for (const auto& c : cases) {
    // Set only when there is a description, so that none at all stays distinct from an unreadable
    // one such as "not json".
    std::optional<std::string_view> d;
    if (c.description) d = *c.description;
    EXPECT_EQ(release_label(3, d), c.label) << c.description.value_or("<none>");
  }
}

TEST_F(Instances, EmptyWithoutInstancesFolder) {
  EXPECT_TRUE(prepared_profiles(data_.path()).empty());
  EXPECT_TRUE(installed_releases(data_.path()).empty());
  EXPECT_TRUE(offline_profiles(true, data_.path(), {}).empty());
}

TEST_F(Instances, ScansKeepOnlyPreparedRealFolders) {
  // b-server has a manifest but no description, a-server the reverse, so the label and offline
  // checks below tell them apart.
  prepare("b-server", R"({"sequence":3})", true);
  prepare("a-server", R"({"sequence":7})");
  write(instance("a-server") / "config/halvenrod-pack.json", R"({"deliveryRelease":7,"packVersion":"2.0"})");
  prepare(std::string(64, 'z'), R"({"sequence":1})");
  // "zero" has a valid name and fails on its sequence. The next four have a good state and fail on
  // their names alone.
  prepare("zero", R"({"sequence":0})");
  prepare("Upper", R"({"sequence":1})");
  prepare("under_score", R"({"sequence":1})");
  prepare("dot.name", R"({"sequence":1})");
  prepare(std::string(65, 'y'), R"({"sequence":1})");
  fs::create_directories(instance("no-state"));
  write(data_.path() / "instances/file-entry", "x");
  // A link to a valid instance is never reported.
  fs::create_directory_symlink(instance("b-server"), instance("linked"));

  auto prepared = prepared_profiles(data_.path());
  // Directory order is unspecified, so the ids are sorted before comparing.
  std::sort(prepared.begin(), prepared.end());
  EXPECT_EQ(prepared, (std::vector<std::string>{"a-server", "b-server", std::string(64, 'z')}));

  auto releases = installed_releases(data_.path());
  // Copied without sorting, because the map itself must already be ordered by id.
  std::vector<std::pair<std::string, std::string>> ordered(releases.begin(), releases.end());
  EXPECT_EQ(ordered, (std::vector<std::pair<std::string, std::string>>{
                         {"a-server", "2.0"}, {"b-server", "выпуск 3"}, {std::string(64, 'z'), "выпуск 1"}}));

  // a-server is prepared but has no manifest, so it drops out.
  EXPECT_EQ(offline_profiles(true, data_.path(), {"b-server", "a-server"}), std::vector<std::string>{"b-server"});
  EXPECT_TRUE(offline_profiles(false, data_.path(), {"b-server", "a-server"}).empty());
}

TEST_F(Instances, InstalledManifestProbe) {
  prepare("good", R"({"sequence":1})", true);
  EXPECT_TRUE(instance_installed(data_.path(), "good"));
  EXPECT_FALSE(instance_installed(data_.path(), "missing"));
  EXPECT_FALSE(fs::exists(instance("missing"))) << "the probe must create nothing";

  // The id is not checked here: a folder with an invalid name is still looked at.
  prepare("bad_id", R"({"sequence":1})", true);
  EXPECT_TRUE(instance_installed(data_.path(), "bad_id"));

  // A manifest that is a folder or a link does not count; nor does a linked instance folder.
  fs::create_directories(instance("dir-manifest") / ".halvenrod/installed-manifest.json");
  EXPECT_FALSE(instance_installed(data_.path(), "dir-manifest"));
  write(data_.path() / "elsewhere.json", "{}");
  // Made by hand because the manifest in this folder is to be a link, not a written file.
  fs::create_directories(instance("link-manifest") / ".halvenrod");
  fs::create_symlink(data_.path() / "elsewhere.json", instance("link-manifest") / ".halvenrod/installed-manifest.json");
  EXPECT_FALSE(instance_installed(data_.path(), "link-manifest"));
  // "good" passes on its own, so here the link to the folder is what gets refused.
  fs::create_directory_symlink(instance("good"), instance("linked"));
  EXPECT_FALSE(instance_installed(data_.path(), "linked"));
}
