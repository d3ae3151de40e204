/*
 * Checks how an install folder is opened, how relative paths resolve inside it, and how files are
 * written and read through it, all against real folders and links on disk. Each test builds its
 * tree under root_, opens a folder handle with open_install_folder, and passes that handle to the
 * call under test. Results are then checked twice: by the returned value or error message, and by
 * looking at the disk directly, so a call that reports a refusal but still leaves something behind
 * fails the test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/fixtures/fresh_folder.hpp"
#include "core/paths/install_folder.hpp"
#include "core/paths/relative_path.hpp"

namespace halvenrod::core {
namespace {

namespace fs = std::filesystem;
using fixtures::read_bytes;
using fixtures::write_bytes;

class InstallFolderTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs with an empty root_ and
  // builds its tree relative to the working directory.
  void SetUp() override {
    ASSERT_TRUE(folder_.created());
    root_ = folder_.path();
  }

  std::vector<std::string> names_in(const fs::path& dir) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory iteration has no defined order; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  fixtures::FreshFolder folder_{"halv-paths"};
  fs::path root_;
};

TEST_F(InstallFolderTest, OpenCreatesMissingParentsAndRefusesLinks) {
  auto created = open_install_folder(root_ / "a" / "b" / "data");
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_TRUE(fs::is_directory(root_ / "a" / "b" / "data"));
  EXPECT_EQ(created->path(), root_ / "a" / "b" / "data");

  fs::create_directory(root_ / "real");
  fs::create_directory_symlink(root_ / "real", root_ / "linked");
  // A link among the parents, even to a plain folder.
  auto below_link = open_install_folder(root_ / "linked" / "data");
  ASSERT_FALSE(below_link);
  EXPECT_TRUE(below_link.error().is_invalid(kLinkAncestorMessage));
  // The folder itself as a link is already caught by the ancestor walk.
  auto is_link = open_install_folder(root_ / "linked");
  ASSERT_FALSE(is_link);
  EXPECT_TRUE(is_link.error().is_invalid(kLinkAncestorMessage));
  // None of these three folders exists, and the walk must still succeed, because opening a folder
  // checks paths that are yet to be created.
  EXPECT_TRUE(check_no_link_ancestors(root_ / "not" / "yet" / "there"));
}

// Resolving judges the path and the links on it, not whether the target exists: a missing file
// resolves, and so does a name below the regular file file.txt. Both slash styles separate parts.
// A dot part is refused even when it would stay inside, as in "./file.txt".
TEST_F(InstallFolderTest, ResolveTable) {
  fs::create_directories(root_ / "data" / "real");
  fs::create_directory_symlink(root_ / "data" / "real", root_ / "data" / "junction");
  write_bytes(root_ / "data" / "file.txt", "x");
  auto folder = open_install_folder(root_ / "data");
  ASSERT_TRUE(folder);
  struct Case {
    std::string path;
    std::string_view error;  // empty: resolves
  };
  // After C++ escaping, the last entry is \server\share with one leading backslash, so it covers a
  // path rooted by a backslash as "/etc/passwd" covers one rooted by a slash.
  const std::vector<Case> cases = {
      {"", ""},
      {"missing/file.txt", ""},
      {"real/file.txt", ""},
      {"real\\file.txt", ""},
      {"file.txt/below", ""},
      {"junction/file.txt", kLinkInFolderMessage},
      {"junction", kLinkInFolderMessage},
      {"../outside", kPathEscapesMessage},
      {"./file.txt", kPathEscapesMessage},
      {"real/../../x", kPathEscapesMessage},
      {"C:/x", kPathEscapesMessage},
      {"C:x", kPathEscapesMessage},
      {"/etc/passwd", kPathEscapesMessage},
      {"\\server\\share", kPathEscapesMessage},
  };
  for (const auto& c : cases) {
    auto r = resolve_in_folder(*folder, c.path);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.path << ": " << r.error().message;
    } else {
      // Must be fatal: the next line reads r.error(), which is only valid when there is no value.
      // The streamed text in the other branch is evaluated only on failure, so it may use
      // r.error() freely.
      ASSERT_FALSE(r) << c.path;
      EXPECT_TRUE(r.error().is_invalid(c.error)) << c.path << ": " << r.error().message;
    }
  }
}

TEST_F(InstallFolderTest, AtomicWriteCreatesFoldersAndLeavesOnlyTheTarget) {
  auto folder = open_install_folder(root_ / "data");
  ASSERT_TRUE(folder);
  ASSERT_TRUE(write_file_atomic(*folder, "a/b/state.json", R"({"v":1})"));
  EXPECT_EQ(read_bytes(root_ / "data" / "a" / "b" / "state.json"), R"({"v":1})");
  // The exact listing proves that no temporary file stays beside the target, after the first write
  // as well as after the overwrite below.
  EXPECT_EQ(names_in(root_ / "data" / "a" / "b"), std::vector<std::string>{"state.json"});

  ASSERT_TRUE(write_file_atomic(*folder, "a/b/state.json", "second"));
  EXPECT_EQ(read_bytes(root_ / "data" / "a" / "b" / "state.json"), "second");
  EXPECT_EQ(names_in(root_ / "data" / "a" / "b"), std::vector<std::string>{"state.json"});

  auto back = read_file_in_folder(*folder, "a/b/state.json");
  // Two layers are checked: the outer result says whether reading worked, the inner optional
  // whether the file exists. A missing file is therefore a success holding nullopt, as the last
  // lines of this test expect.
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, "second");
  auto missing = read_file_in_folder(*folder, "a/none.json");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST_F(InstallFolderTest, AtomicWriteRefusals) {
  fs::create_directories(root_ / "data");
  write_bytes(root_ / "outside.txt", "outside");
  fs::create_symlink(root_ / "outside.txt", root_ / "data" / "target.json");
  // This link points back at root_, so a write that followed it would create root_/new.json, which
  // is looked for at the end.
  fs::create_directory_symlink(root_, root_ / "data" / "dirlink");
  auto folder = open_install_folder(root_ / "data");
  ASSERT_TRUE(folder);

  struct Case {
    std::string path;
    std::string_view error;
  };
  // Writing applies a stricter rule to the path text than resolving does: "../escape.json" gets a
  // different message here than "../outside" gets from resolve_in_folder, and a space in a name is
  // refused.
  const std::vector<Case> cases = {
      {"target.json", kLinkInFolderMessage},
      {"dirlink/new.json", kLinkInFolderMessage},
      {"../escape.json", kUnsafePackPathMessage},
      {"a b.json", kUnsafePackPathMessage},
      {"", kBadPackPathMessage},
  };
  for (const auto& c : cases) {
    auto r = write_file_atomic(*folder, c.path, "new");
    ASSERT_FALSE(r) << c.path;
    EXPECT_TRUE(r.error().is_invalid(c.error)) << c.path << ": " << r.error().message;
  }
  EXPECT_EQ(read_bytes(root_ / "outside.txt"), "outside");
  EXPECT_FALSE(fs::exists(root_ / "new.json"));
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(names_in(root_ / "data"), (std::vector<std::string>{"dirlink", "target.json"}));
}

TEST_F(InstallFolderTest, FailedRenameKeepsTheTargetAndTheTemporaryFile) {
  // A folder in the target's place makes the final rename fail after the data was written.
  fs::create_directories(root_ / "data" / "catalog-state.json" / "inside");
  auto folder = open_install_folder(root_ / "data");
  ASSERT_TRUE(folder);
  auto r = write_file_atomic(*folder, "catalog-state.json", "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CoreErrorKind::Io);
  EXPECT_TRUE(user_message(r.error()).starts_with("Ошибка файлов установки: ")) << user_message(r.error());
  EXPECT_TRUE(fs::is_directory(root_ / "data" / "catalog-state.json" / "inside"));
  const auto names = names_in(root_ / "data");
  // Fatal, because names[0] and names[1] are indexed next. The two entries are the blocking folder
  // and the leftover temporary file.
  ASSERT_EQ(names.size(), 2u);
  // "catalog-state.<uuid v4>.tmp"
  const std::string& temp = names[0] == "catalog-state.json" ? names[1] : names[0];
  // 14 characters of prefix, 36 of UUID and 4 of suffix make 54.
  ASSERT_EQ(temp.size(), std::string("catalog-state.").size() + 36 + 4) << temp;
  EXPECT_TRUE(temp.starts_with("catalog-state.")) << temp;
  EXPECT_TRUE(temp.ends_with(".tmp")) << temp;
  // The prefix takes 14 characters, and the version digit of a UUID sits at its index 14, after 8
  // digits, a dash, 4 digits and a dash. That makes index 28 in the whole name.
  EXPECT_EQ(temp[14 + 14], '4') << temp;
  EXPECT_EQ(read_bytes(root_ / "data" / temp), "new");
}

}  // namespace
}  // namespace halvenrod::core
