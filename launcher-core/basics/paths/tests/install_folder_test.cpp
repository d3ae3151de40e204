/*
 * Exercises the managed folder on a real Linux file system: opening it, resolving paths below it,
 * and replacing files through a temporary name and a rename. The tests build folders, symlinks and
 * hard links under the fixture's root_, call the code and compare the disk with what should be
 * there. Failures are provoked by real means: a file size limit, a tiny tmpfs in a child process,
 * odd umasks and a racing thread. The size limit, signal handler and umask belong to the whole
 * process, so they are put back before the results are asserted.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "core/fixtures/fresh_folder.hpp"
#include "core/paths/install_folder.hpp"
#include "core/paths/relative_path.hpp"
#include "platform/dir.hpp"

namespace halvenrod::core {
namespace {

namespace fs = std::filesystem;
using fixtures::read_bytes;
using fixtures::write_bytes;

// Gives each test its own root_. A fatal failure in SetUp keeps the test body from running, so no
// test works on a folder that was not created.
class InstallFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.created());
    root_ = folder_.path();
  }

  // Directory iteration has no defined order, hence the sort: callers compare the whole list,
  // which also exposes a leftover temporary file.
  std::vector<std::string> names_in(const fs::path& dir) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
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
  // The link points to a plain folder inside the same root, so the refusal depends on the link
  // itself and not on where it leads.
  fs::create_directory_symlink(root_ / "real", root_ / "linked");
  // A link among the parents, even to a plain folder.
  auto below_link = open_install_folder(root_ / "linked" / "data");
  ASSERT_FALSE(below_link);
  EXPECT_TRUE(below_link.error().is_invalid(kLinkAncestorMessage));
  // The folder itself as a link is already caught by the ancestor walk.
  auto is_link = open_install_folder(root_ / "linked");
  ASSERT_FALSE(is_link);
  EXPECT_TRUE(is_link.error().is_invalid(kLinkAncestorMessage));
  // Components that do not exist yet are no links, so the check passes; open_install_folder relies
  // on this to create missing parents.
  EXPECT_TRUE(check_no_link_ancestors(root_ / "not" / "yet" / "there"));
}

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
  // The empty path stands for the folder itself and resolves without a look at the disk.
  // "file.txt/below" resolves because a file where a folder is expected ends the walk like a
  // missing entry. "C:x" is refused for the colon at index 1, even without a separator, and
  // "real/../../x" at its first "..".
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
  // Listing the folder, not just reading the target, shows that the temporary file was renamed and
  // not copied and left behind.
  EXPECT_EQ(names_in(root_ / "data" / "a" / "b"), std::vector<std::string>{"state.json"});

  // The second write goes over an existing file, which the rename must replace.
  ASSERT_TRUE(write_file_atomic(*folder, "a/b/state.json", "second"));
  EXPECT_EQ(read_bytes(root_ / "data" / "a" / "b" / "state.json"), "second");
  EXPECT_EQ(names_in(root_ / "data" / "a" / "b"), std::vector<std::string>{"state.json"});

  auto back = read_file_in_folder(*folder, "a/b/state.json");
  // The outer result says whether reading worked, the inner optional whether the file exists. A
  // missing file is therefore a success with an empty optional, as checked for "a/none.json".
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
  fs::create_directory_symlink(root_, root_ / "data" / "dirlink");
  auto folder = open_install_folder(root_ / "data");
  ASSERT_TRUE(folder);

  struct Case {
    std::string path;
    std::string_view error;
  };
  // The first two cases pass the text rule and fail on the links found on disk. The others fail in
  // validate_relative_path, which write_file_atomic calls first; that is why "../escape.json" gets
  // kUnsafePackPathMessage here and not the kPathEscapesMessage that resolve_in_folder would give.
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
  // "dirlink" leads to root_, so a write that followed it would have put new.json here.
  EXPECT_FALSE(fs::exists(root_ / "new.json"));
  EXPECT_EQ(names_in(root_ / "data"), (std::vector<std::string>{"dirlink", "target.json"}));
}

// A hard link to a file elsewhere (a planted one, or one left by a hard-link backup) at the
// target or at the temporary name is never written through.
TEST_F(InstallFolderTest, HardLinksAtTheTargetOrTheTemporaryNameAreNeverWrittenThrough) {
  write_bytes(root_ / "outside.txt", "outside");
  struct Case {
    const char* name;
    const char* linked;  // the name in "data" that is a hard link to the outside file
    bool replaced;       // else refused, the target kept
  };
  const std::vector<Case> cases = {
      {"at the target", "state.json", true},
      {"at the temporary name", "state.fresh.tmp", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "data");
    fs::create_directories(root_ / "data");
    auto dir = open_install_folder(root_ / "data");
    ASSERT_TRUE(dir);
    fs::create_hard_link(root_ / "outside.txt", root_ / "data" / c.linked);
    // Called directly because write_file_atomic puts a random UUID into its temporary name, which
    // leaves no name to plant a link at beforehand.
    auto r = replace_with_new_file(dir->dir(), "state.fresh.tmp", "state.json", "new", "state.json");
    EXPECT_EQ(read_bytes(root_ / "outside.txt"), "outside");
    // Replacing the target drops its name from the shared inode, so the count falls from 2 to 1.
    // When creating the temporary file is refused, the planted link stays and the count is still
    // 2.
    EXPECT_EQ(fs::hard_link_count(root_ / "outside.txt"), c.replaced ? 1U : 2U);
    if (c.replaced) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(read_bytes(root_ / "data" / "state.json"), "new");
    } else {
      ASSERT_FALSE(r);
      EXPECT_FALSE(fs::exists(root_ / "data" / "state.json"));
    }
  }
  // The atomic write goes the same way.
  auto folder = open_install_folder(root_ / "data");
  ASSERT_TRUE(folder);
  // The second case left its link in place, since a temporary file that could not be created is
  // not removed either.
  fs::remove(root_ / "data" / "state.fresh.tmp");
  fs::create_hard_link(root_ / "outside.txt", root_ / "data" / "state.json");
  ASSERT_TRUE(write_file_atomic(*folder, "state.json", "newer"));
  EXPECT_EQ(read_bytes(root_ / "outside.txt"), "outside");
  EXPECT_FALSE(fs::equivalent(root_ / "outside.txt", root_ / "data" / "state.json"));
}

TEST_F(InstallFolderTest, FailedWritesLeaveTheTargetAndNoTemporaryFile) {
  // A folder in the target's place makes the final rename fail after the data was written.
  fs::create_directories(root_ / "data" / "catalog-state.json" / "inside");
  write_bytes(root_ / "data" / "preferences.json", "old");
  auto folder = open_install_folder(root_ / "data");
  ASSERT_TRUE(folder);
  auto in_the_way = write_file_atomic(*folder, "catalog-state.json", "new");
  ASSERT_FALSE(in_the_way);
  EXPECT_EQ(in_the_way.error().kind, CoreErrorKind::Io);
  EXPECT_TRUE(user_message(in_the_way.error()).starts_with("Ошибка файлов установки: "));
  // The detail begins with the step that failed, so "replacing" proves that writing and flushing
  // had already succeeded.
  EXPECT_TRUE(in_the_way.error().detail.starts_with("replacing catalog-state.json: ")) << in_the_way.error().detail;
  EXPECT_TRUE(fs::is_directory(root_ / "data" / "catalog-state.json" / "inside"));

  {
    // A failed write: the file size limit stops it the way a failing disk would.
    struct rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // By default SIGXFSZ ends the process when a write passes the limit; ignored, the write fails
    // with EFBIG instead.
    auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // Only the soft limit is lowered. The hard limit stays, so an ordinary user can raise the soft
    // one again afterwards. The 64 KiB body passes 4096 bytes partway, after the temporary file
    // exists.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto too_big = write_file_atomic(*folder, "preferences.json", std::string(64 * 1024, 'x'));
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().code, std::error_code(EFBIG, std::system_category()));
  }
  EXPECT_EQ(read_bytes(root_ / "data" / "preferences.json"), "old");
  // Neither the failed rename nor the failed write may leave a temporary file beside the targets.
  EXPECT_EQ(names_in(root_ / "data"), (std::vector<std::string>{"catalog-state.json", "preferences.json"}));
  // Nothing left behind stands in the way of the next write.
  ASSERT_TRUE(write_file_atomic(*folder, "preferences.json", "next"));
  EXPECT_EQ(read_bytes(root_ / "data" / "preferences.json"), "next");
}

// Runs `body` in a child process that has its own mount table with a 64 KiB tmpfs at
// `mount_point`. Answers the child's exit code, or 77 when no such mount can be made here.
int in_small_tmpfs(const fs::path& mount_point, int (*body)(const fs::path&)) {
  const pid_t pid = fork();
  if (pid < 0) return 77;
  if (pid == 0) {
    // Read before unshare: in a new user namespace without a mapping, geteuid and getegid give the
    // overflow IDs, and the maps below need the real ones.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid != 0) {
      // An ordinary user may still own a user namespace with its own mounts.
      if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(77);
      // The kernel lets an unprivileged process write gid_map only after setgroups has been
      // denied, so this order matters.
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    } else if (unshare(CLONE_NEWNS) != 0) {
      _exit(77);
    }
    // Mounts may be shared between namespaces; making the whole tree private keeps the tmpfs from
    // showing up outside the child.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
    if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) _exit(77);
    // _exit skips the exit handlers and stdio buffers copied from the parent, so the child does
    // not print or clean up on behalf of the test program.
    _exit(body(mount_point));
  }
  int status = 0;
  // A child killed by a signal gives -1, which no exit code can equal, so a crash is not taken for
  // a skip or a success.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(InstallFolderTest, FullDiskLeavesTheTargetAndNoTemporaryFile) {
  fs::create_directories(root_ / "small");
  const int code = in_small_tmpfs(root_ / "small", [](const fs::path& disk) -> int {
    auto folder = open_install_folder(disk / "data");
    if (!folder) return 1;
    if (!write_file_atomic(*folder, "state.json", "kept")) return 2;
    // 256 KiB cannot fit on the 64 KiB disk, so the write stops with ENOSPC after filling it.
    auto full = write_file_atomic(*folder, "state.json", std::string(256 * 1024, 'x'));
    if (full || full.error().code != std::error_code(ENOSPC, std::system_category())) return 3;
    if (read_bytes(disk / "data" / "state.json") != "kept") return 4;
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(disk / "data")) ++entries;
    if (entries != 1) return 5;
    // This also needs the space back: a full-size leftover would leave no room for even a small
    // file.
    if (!write_file_atomic(*folder, "state.json", "after")) return 6;
    return 0;
  });
  // 77 means the mount could not be set up, which says nothing about the code under test, so the
  // test is skipped.
  if (code == 77) GTEST_SKIP() << "no tmpfs can be mounted here (needs root or user namespaces)";
  EXPECT_EQ(code, 0) << "1 open, 2 first write, 3 full disk not reported, 4 target changed, "
                        "5 temporary file left, 6 next write";
}

TEST_F(InstallFolderTest, OwnDataIsPrivateWhateverTheUmask) {
  // A failed lstat gives 0, which matches neither expected mode, so a missing entry fails the
  // comparison.
  auto mode_of = [](const fs::path& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
  };
  // Mask 0 would expose a mode that asks for too much. Mask 0277 takes the owner's write bit too:
  // 0700 would become 0500 and 0600 would become 0400 if the modes were left to the umask.
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    const fs::path data = root_ / ("umask-" + std::to_string(mask)) / "data";
    const mode_t old_mask = ::umask(mask);
    auto folder = open_install_folder(data);
    // When opening failed, the empty success only fills the place; the assertion on folder below
    // reports the real error.
    auto written = folder ? write_file_atomic(*folder, "a/b/state.json", "{}") : CoreResult<void>();
    ::umask(old_mask);
    ASSERT_TRUE(folder) << folder.error().detail;
    ASSERT_TRUE(written) << written.error().detail;
    for (const fs::path& dir : {data.parent_path(), data, data / "a", data / "a" / "b"}) {
      EXPECT_EQ(mode_of(dir), 0700u) << dir;
    }
    EXPECT_EQ(mode_of(data / "a" / "b" / "state.json"), 0600u) << mask;
  }
}

TEST_F(InstallFolderTest, ParentSwappedForALinkNeverRedirectsTheFolder) {
  // "race/a" and the link "race/b" -> "outside" trade places in a loop while the folder
  // below "race/a" is opened again and again.
  fs::create_directories(root_ / "race" / "a" / "inst");
  // Both sides have an "inst", so following the link would succeed and open the wrong folder
  // instead of failing as missing.
  fs::create_directories(root_ / "outside" / "inst");
  fs::create_directory_symlink(root_ / "outside", root_ / "race" / "b");
  struct stat outside{};
  ASSERT_EQ(::stat((root_ / "outside" / "inst").c_str(), &outside), 0);

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string a = (root_ / "race" / "a").string();
    const std::string b = (root_ / "race" / "b").string();
    while (!stop.load()) ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  });
  // RENAME_EXCHANGE swaps the two names in one step, so "race/a" exists throughout, as the folder
  // or as the link. A refused open is a correct answer while it is the link and is skipped.
  int opened = 0;
  int escaped = 0;
  for (int i = 0; i < 3000; ++i) {
    auto folder = open_install_folder(root_ / "race" / "a" / "inst");
    if (!folder) continue;
    ++opened;
    struct stat st{};
    // Device and inode of the open handle tell which folder was reached; path() would only repeat
    // the path that was asked for.
    ASSERT_EQ(::fstat(folder->dir().native_handle(), &st), 0);
    if (st.st_dev == outside.st_dev && st.st_ino == outside.st_ino) ++escaped;
  }
  stop = true;
  // The thread uses stop and root_ by reference, so it must end before they go out of scope.
  swapper.join();
  EXPECT_EQ(escaped, 0) << "of " << opened << " opened folders";
}

}  // namespace
}  // namespace halvenrod::core
