#include "platform/known_folders.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"

#include "platform/testing/scratch.hpp"
#include "temp_dir.hpp"
#include "platform/testing/failure.hpp"

using halvenrod::platform::testing::failure_of;

namespace halvenrod::platform {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::read_file;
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

// A file system mounted for a test, unmounted when the test ends, before its scratch folder is
// removed (which would walk into it). It is held by a handle on its root, so it is found again
// wherever the folder holding it was moved.
class ScratchMount {
 public:
  // A small tmpfs; none when this process may not mount.
  static std::optional<ScratchMount> tmpfs(const fs::path& at) {
    if (::mount("halv-test", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0) return std::nullopt;
    return ScratchMount(at);
  }
  // An exFAT image through FUSE on a loop device: a file system that keeps no modes. None, with
  // the reason, when a tool or the right to mount is missing.
  static std::optional<ScratchMount> exfat(const fs::path& image, const fs::path& at, std::string& why) {
    using namespace std::chrono_literals;
    const auto run = [&why](const char* program, std::vector<std::string> args) -> std::optional<std::string> {
      Command c;
      c.program = program;
      c.args = std::move(args);
      auto r = run_and_capture(std::move(c), 30s);
      if (!r || !r->status.success()) {
        why = std::string(program) + " failed: " + (r ? r->std_err : r.error().message);
        return std::nullopt;
      }
      return r->std_out;
    };
    { std::ofstream(image).close(); }
    fs::resize_file(image, 16 << 20);
    if (!run("mkfs.exfat", {image.string()})) return std::nullopt;
    auto device = run("losetup", {"--find", "--show", image.string()});
    if (!device) return std::nullopt;
    while (!device->empty() && device->back() == '\n') device->pop_back();
    if (!run("mount.exfat-fuse", {*device, at.string()})) {
      run("losetup", {"-d", *device});
      return std::nullopt;
    }
    ScratchMount mount(at);
    mount.loop_device_ = *device;
    return mount;
  }

  ScratchMount(ScratchMount&& other) noexcept
      : root_(std::exchange(other.root_, -1)), loop_device_(std::move(other.loop_device_)) {}
  ScratchMount& operator=(ScratchMount&&) = delete;
  ~ScratchMount() {
    if (root_ < 0) return;
    ::umount2(("/proc/self/fd/" + std::to_string(root_)).c_str(), MNT_DETACH);
    ::close(root_);
    if (!loop_device_.empty()) {
      Command c;
      c.program = "losetup";
      c.args = {"-d", loop_device_};
      (void)run_and_capture(std::move(c), std::chrono::seconds(30));
    }
  }

 private:
  explicit ScratchMount(const fs::path& at) : root_(::open(at.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
  int root_ = -1;
  std::string loop_device_;
};

// The names beside `name` in its folder that a replacement of it left.
std::vector<std::string> put_aside(const fs::path& folder, const std::string& name) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string n = entry.path().filename().string();
    if (n != name && n.starts_with(name + ".")) found.push_back(n);
  }
  return found;
}

// A scratch folder of ours that came back with wider modes (a restored backup) is closed again.
// One others could write into is replaced by a fresh one: what was in it is moved aside whole,
// never walked into nor deleted, so someone else's folder or a link inside stays as it was.
TEST(PlatformPrivateDir, ScratchFolderOfOursIsTightenedNotRefused) {
  struct Case {
    const char* rel;
    mode_t mode;
    bool replaced;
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
    EXPECT_EQ(fs::is_empty(folder), c.replaced);
    const auto aside = put_aside(tmp.path(), c.rel);
    ASSERT_EQ(aside.size(), c.replaced ? 1u : 0u);
    const fs::path old = c.replaced ? tmp / aside[0] : folder;
    EXPECT_EQ(mode_of(old), c.replaced ? c.mode : 0700u);
    EXPECT_EQ(read_file(old / "installer.jar"), "jar");
    EXPECT_EQ(read_file(old / "data/deep/client.lzma"), "x");
    EXPECT_TRUE(fs::is_symlink(old / "data/link"));
    EXPECT_EQ(read_file(tmp / "outside"), "kept");
    // Done once: the fresh folder is taken as it is from then on.
    ASSERT_TRUE(ensure_private_dir(folder, OpenToOthers::TightenScratch));
    EXPECT_EQ(put_aside(tmp.path(), c.rel).size(), aside.size());
  }

  TempDir tmp;
  fs::create_directory(tmp / "target");
  ::chmod((tmp / "target").c_str(), 0777);
  fs::create_directory_symlink(tmp / "target", tmp / "link");
  EXPECT_EQ(failure_of(ensure_private_dir(tmp / "link", OpenToOthers::TightenScratch)).kind, ErrorKind::Link);
  EXPECT_EQ(mode_of(tmp / "target"), 0777u);
}

// Mounts never cross into the emptying: one inside an open scratch folder moves aside with it,
// the files behind it untouched; a scratch folder that is itself a mount point cannot move and
// is refused as it is.
TEST(PlatformPrivateDir, MountsInAScratchFolderAreNeverEntered) {
  struct Case {
    const char* name;
    const char* mount_at;  // relative to the scratch folder
    bool replaced;
  };
  for (const Case c : {Case{"mount inside", "data/mnt", true}, Case{"the folder itself", "", false}}) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path folder = tmp / "work";
    const fs::path at = c.mount_at[0] != '\0' ? folder / c.mount_at : folder;
    fs::create_directories(at);
    auto mount = ScratchMount::tmpfs(at);
    if (!mount) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    { std::ofstream(at / "behind") << "theirs"; }
    ::chmod(folder.c_str(), 0777);

    auto r = ensure_private_dir(folder, OpenToOthers::TightenScratch);
    EXPECT_EQ(r.has_value(), c.replaced) << (r ? "" : r.error().message);
    const auto aside = put_aside(tmp.path(), "work");
    ASSERT_EQ(aside.size(), c.replaced ? 1u : 0u);
    const fs::path old = c.replaced ? tmp / aside[0] : folder;
    EXPECT_EQ(read_file((c.mount_at[0] != '\0' ? old / c.mount_at : old) / "behind"), "theirs");
  }
}

// Where the file system keeps no modes, closing a folder changes nothing: it is refused, never
// handed out as private, and nothing is moved or left behind however often it is asked for.
TEST(PlatformPrivateDir, AFolderStillOpenAfterClosingIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount an exFAT image through FUSE on a loop device";
  TempDir tmp;
  fs::create_directory(tmp / "exfat");
  std::string why;
  auto mount = ScratchMount::exfat(tmp / "exfat.img", tmp / "exfat", why);
  if (!mount) GTEST_SKIP() << "cannot mount an exFAT image: " << why;
  const fs::path folder = tmp / "exfat/cache/work";
  fs::create_directories(folder / "data");
  { std::ofstream(folder / "installer.jar") << "jar"; }
  ASSERT_EQ(mode_of(folder) & 022, 022u) << "the image keeps modes after all";
  // Asked for twice as scratch: a second call must not leave another folder behind either.
  for (const OpenToOthers open : {OpenToOthers::Tighten, OpenToOthers::TightenScratch, OpenToOthers::TightenScratch}) {
    auto r = ensure_private_dir(folder, open);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::PermissionDenied);
    EXPECT_NE(r.error().message.find("open to other users"), std::string::npos) << r.error().message;
  }
  EXPECT_TRUE(put_aside(tmp / "exfat/cache", "work").empty());
  EXPECT_TRUE(fs::exists(folder / "installer.jar"));
  // A folder made there is refused as well.
  EXPECT_FALSE(ensure_private_dir(tmp / "exfat/cache/fresh", OpenToOthers::TightenScratch));
  EXPECT_TRUE(put_aside(tmp / "exfat/cache", "fresh").empty());
}

// Another user may have made the folder first in a shared place.
TEST(PlatformPrivateDir, RefusesAFolderOwnedByAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder owned by another user";
  TempDir tmp;
  fs::create_directory(tmp / "theirs");
  ::chmod((tmp / "theirs").c_str(), 0700);
  ASSERT_EQ(::chown((tmp / "theirs").c_str(), 65534, 65534), 0);
  for (const OpenToOthers open : {OpenToOthers::Refuse, OpenToOthers::Tighten, OpenToOthers::TightenScratch}) {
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
