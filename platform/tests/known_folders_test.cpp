#include "platform/known_folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/testing/scratch.hpp"
#include "temp_dir.hpp"
#include "platform/testing/failure.hpp"

using halvenrod::platform::testing::failure_of;

namespace halvenrod::platform {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
namespace fs = std::filesystem;

TEST(PlatformKnownFolders, XdgVariablesWhenAbsoluteElseBelowHome) {
  ScopedEnv home("HOME", "/home/tester");
  ScopedEnv data("XDG_DATA_HOME", "/srv/data");
  ScopedEnv cache("XDG_CACHE_HOME", "relative/cache");  // ignored: not absolute
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  EXPECT_EQ(*home_dir(), "/home/tester");
  EXPECT_EQ(*data_home(), "/srv/data");
  EXPECT_EQ(*cache_home(), "/home/tester/.cache");
  EXPECT_EQ(*config_home(), "/home/tester/.config");
  EXPECT_EQ(failure_of(runtime_dir()).kind, ErrorKind::NotFound);
}

TEST(PlatformKnownFolders, HomeFromTheUserDatabaseWhenUnset) {
  ScopedEnv home("HOME", std::nullopt);
  auto h = home_dir();
  ASSERT_TRUE(h) << h.error().message;
  EXPECT_TRUE(h->is_absolute());
}

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(lstat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(PlatformPrivateDir, CreatesOrAcceptsOnlyAFolderThatIsOursAlone) {
  TempDir tmp;
  auto made = ensure_private_dir(tmp / "new/parents/work");
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(mode_of(tmp / "new/parents/work"), 0700u);
  EXPECT_EQ(mode_of(tmp / "new/parents"), 0700u);
  EXPECT_TRUE(ensure_private_dir(tmp / "new/parents/work"));  // again: accepted

  fs::create_directory(tmp / "wide");
  ::chmod((tmp / "wide").c_str(), 0755);
  fs::create_directory(tmp / "target");
  ::chmod((tmp / "target").c_str(), 0700);
  fs::create_directory_symlink(tmp / "target", tmp / "link");
  struct Case {
    const char* rel;
    ErrorKind kind;
  };
  for (const Case c : {Case{"wide", ErrorKind::PermissionDenied}, Case{"link", ErrorKind::Link}}) {
    auto r = ensure_private_dir(tmp / c.rel);
    ASSERT_FALSE(r) << c.rel;
    EXPECT_EQ(r.error().kind, c.kind) << c.rel << ": " << r.error().message;
  }
  EXPECT_EQ(mode_of(tmp / "wide"), 0755u);  // refused, not repaired
  EXPECT_EQ(failure_of(ensure_private_dir("relative")).kind, ErrorKind::InvalidArgument);
}

// A scratch folder of ours that came back with wider modes (a restored backup) is closed again;
// one others could write into is emptied too, links inside removed as links.
TEST(PlatformPrivateDir, ScratchFolderOfOursIsTightenedNotRefused) {
  struct Case {
    const char* rel;
    mode_t mode;
    bool emptied;
  };
  for (const Case c : {Case{"readable", 0755, false}, Case{"group-writable", 0770, true},
                       Case{"world-writable", 0777, true}, Case{"sticky", 01777, true}}) {
    SCOPED_TRACE(c.rel);
    TempDir tmp;
    const fs::path folder = tmp / c.rel;
    fs::create_directories(folder / "data/deep");
    { std::ofstream(folder / "installer.jar") << "jar"; }
    { std::ofstream(folder / "data/deep/client.lzma") << "x"; }
    { std::ofstream(tmp / "outside") << "kept"; }
    fs::create_symlink(tmp / "outside", folder / "data/link");
    ::chmod(folder.c_str(), c.mode);
    auto r = ensure_private_dir(folder, OpenToOthers::TightenScratch);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(fs::is_empty(folder), c.emptied);
    EXPECT_TRUE(fs::exists(tmp / "outside"));
  }

  TempDir tmp;
  fs::create_directory(tmp / "target");
  ::chmod((tmp / "target").c_str(), 0777);
  fs::create_directory_symlink(tmp / "target", tmp / "link");
  EXPECT_EQ(failure_of(ensure_private_dir(tmp / "link", OpenToOthers::TightenScratch)).kind, ErrorKind::Link);
  EXPECT_EQ(mode_of(tmp / "target"), 0777u);
}

// Another user may have made the folder first in a shared place.
TEST(PlatformPrivateDir, RefusesAFolderOwnedByAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder owned by another user";
  TempDir tmp;
  fs::create_directory(tmp / "theirs");
  ::chmod((tmp / "theirs").c_str(), 0700);
  ASSERT_EQ(::chown((tmp / "theirs").c_str(), 65534, 65534), 0);
  for (const OpenToOthers open : {OpenToOthers::Refuse, OpenToOthers::TightenScratch}) {
    ::chmod((tmp / "theirs").c_str(), 0777);
    auto r = ensure_private_dir(tmp / "theirs", open);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::PermissionDenied);
    EXPECT_NE(r.error().message.find("another user"), std::string::npos);
    EXPECT_EQ(mode_of(tmp / "theirs"), 0777u);
  }
}

}  // namespace
}  // namespace halvenrod::platform
