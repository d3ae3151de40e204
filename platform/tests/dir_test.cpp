/*
 * Exercises Dir, a handle on an open folder that takes paths relative to it, on real files in a
 * temporary folder. The fixture opens `dir` on the root of `tmp`, so a relative name given to
 * `dir` and the absolute `tmp / name` reach the same entry. That lets std::filesystem prepare or
 * inspect what Dir acts on, independently of Dir's own code. Refusals are mostly compared by
 * ErrorKind, which callers can branch on. The free functions for absolute paths,
 * check_no_link_ancestors and create_dir_all, are held to the same rule about links.
 */
#include "platform/dir.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "temp_dir.hpp"
#include "platform/testing/failure.hpp"

using halvenrod::platform::testing::failure_of;

namespace halvenrod::platform {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// The temporary stream closes at the end of the statement, so the text can be read back on the
// next line. An existing file is truncated; the parent folder must already exist, since a failed
// open is not reported here.
void write_text(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

class PlatformDir : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = Dir::open(tmp.path());
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no case runs on a handle
    // that was never opened.
    ASSERT_TRUE(d) << d.error().message;
    dir = std::move(*d);
  }
  // Declared before `dir` so that it is destroyed after it: the handle goes first, then the folder
  // it was opened on.
  TempDir tmp;
  Dir dir;
};

// Every operation refuses a link wherever it sits on the path: first component, middle,
// or the entry itself.
TEST_F(PlatformDir, SymlinkRefusedAtEveryPosition) {
  // Every link made below has an existing target, so a refusal cannot come from a dangling link.
  // `real/sub/dlink` even points back at the folder that holds it.
  fs::create_directories(tmp / "real/sub");
  write_text(tmp / "real/sub/f", "x");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  fs::create_directory_symlink(tmp / "real/sub", tmp / "real/sublink");
  fs::create_symlink(tmp / "real/sub/f", tmp / "real/sub/flink");
  fs::create_directory_symlink(tmp / "real/sub", tmp / "real/sub/dlink");

  using Op = std::function<Result<void>(const Dir&, const std::string&)>;
  // The operations return different value types; the wrappers drop the value and keep the error,
  // so that one loop can run them all.
  const std::vector<std::pair<const char*, Op>> ops = {
      {"open_file", [](const Dir& d, const std::string& p) -> Result<void> {
         auto r = d.open_file(p, OpenOptions::read_only());
         if (!r) return std::unexpected(r.error());
         return {};
       }},
      {"read_file", [](const Dir& d, const std::string& p) -> Result<void> {
         auto r = d.read_file(p);
         if (!r) return std::unexpected(r.error());
         return {};
       }},
      {"open_dir", [](const Dir& d, const std::string& p) -> Result<void> {
         auto r = d.open_dir(p);
         if (!r) return std::unexpected(r.error());
         return {};
       }},
      {"list", [](const Dir& d, const std::string& p) -> Result<void> {
         auto r = d.list(p);
         if (!r) return std::unexpected(r.error());
         return {};
       }},
      {"create_dirs", [](const Dir& d, const std::string& p) { return d.create_dirs(p); }},
      {"create_truncate", [](const Dir& d, const std::string& p) -> Result<void> {
         auto r = d.open_file(p, OpenOptions::create_truncate());
         if (!r) return std::unexpected(r.error());
         return {};
       }},
  };
  struct Case {
    const char* path;
    // Selects what stat must do: true when the final component is itself the link, false when a
    // link is met before the end.
    bool last_is_link;
  };
  const Case cases[] = {
      {"link/sub/f", false},       // first component
      {"real/sublink/f", false},   // middle
      {"real/sub/flink", true},    // the file itself
      {"real/sub/dlink", true},    // the folder itself
      {"link", true},
  };
  for (const auto& c : cases) {
    for (const auto& [name, op] : ops) {
      // Following the link would give other results: open_dir on `link/sub/f` would meet a regular
      // file, and read_file on `real/sub/flink` would return "x". The kind must therefore be Link,
      // not just some error.
      auto r = op(dir, c.path);
      ASSERT_FALSE(r) << name << " " << c.path;
      EXPECT_EQ(r.error().kind, ErrorKind::Link) << name << " " << c.path << ": " << r.error().message;
    }
    // stat reports a link at the end as what it is, and refuses one on the way.
    auto st = dir.stat(c.path);
    if (c.last_is_link) {
      ASSERT_TRUE(st) << c.path;
      EXPECT_EQ(st->kind, EntryKind::Symlink) << c.path;
    } else {
      ASSERT_FALSE(st) << c.path;
      EXPECT_EQ(st.error().kind, ErrorKind::Link) << c.path;
    }
  }
  // Nothing was created through the links.
  EXPECT_EQ(fs::read_symlink(tmp / "real/sub/flink"), tmp / "real/sub/f");
  // create_truncate was tried on paths leading to this file, such as `link/sub/f`. Had one been
  // followed, the file would now be empty and `content` would stay "".
  std::ifstream in(tmp / "real/sub/f");
  std::string content;
  in >> content;
  EXPECT_EQ(content, "x");

  // With a trailing slash the system resolves the link to its folder even when asked not to follow
  // the last component, so the slashed spellings need a refusal of their own.
  for (const char* p : {"link", "link/", "link//"}) {
    auto opened = Dir::open(tmp / p);
    ASSERT_FALSE(opened) << p;
    EXPECT_EQ(opened.error().kind, ErrorKind::Link) << p;
  }
}

TEST_F(PlatformDir, PathsThatLeaveTheFolderAreRefused) {
  // Paths are refused, not normalised: `a/../b` would stay inside the folder and is still
  // rejected. Neither `a` nor `b` exists, so InvalidArgument instead of NotFound shows that the
  // text is judged before any lookup.
  for (const char* bad : {"/etc/passwd", "../x", "a/../b", "a//b", "./a", "a/.", "a/"}) {
    auto r = dir.stat(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, ErrorKind::InvalidArgument) << bad;
    EXPECT_FALSE(dir.create_dirs(bad)) << bad;
  }
  // The empty path is the folder itself.
  auto self = dir.stat("");
  ASSERT_TRUE(self);
  EXPECT_EQ(self->kind, EntryKind::Directory);
}

TEST_F(PlatformDir, LinkInAncestorsIsFoundAndMissingOnesAreSkipped) {
  fs::create_directories(tmp / "real");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  // Only `real` exists; the missing `not/yet` is no error, so the check can be used before a
  // folder is made.
  EXPECT_TRUE(check_no_link_ancestors(tmp / "real/not/yet"));
  EXPECT_TRUE(check_no_link_ancestors(tmp.path()));
  // Nothing named `x` exists behind the link, so the link has to be reported before the missing
  // remainder is passed over.
  for (const char* p : {"link", "link/x", "link/x/y/"}) {
    auto r = check_no_link_ancestors(tmp / p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().kind, ErrorKind::Link) << p;
  }
}

TEST_F(PlatformDir, CreateDirAllMakesMissingFoldersAndRefusesLinks) {
  ASSERT_TRUE(create_dir_all(tmp / "a/b/c"));
  EXPECT_TRUE(fs::is_directory(tmp / "a/b/c"));
  ASSERT_TRUE(create_dir_all(tmp / "a/b/c/"));  // existing, trailing separator
  fs::create_directory_symlink(tmp / "a", tmp / "l");
  auto r = create_dir_all(tmp / "l/b/d");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Link);
  // `l` leads to `a`, and `a/b` exists, so following the link would have made `d` exactly here.
  EXPECT_FALSE(fs::exists(tmp / "a/b/d"));
  EXPECT_EQ(failure_of(create_dir_all("relative/path")).kind, ErrorKind::InvalidArgument);
}

TEST_F(PlatformDir, FilesAreCreatedWrittenReadRenamedAndRemoved) {
  ASSERT_TRUE(dir.create_dirs("x/y"));
  {
    auto f = dir.open_file("x/y/tmp", OpenOptions::create_new_file());
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write_all(std::string_view("hello")));
    // Synced before the rename below, so that after a crash the target name cannot refer to
    // contents that never reached the disk. The folder's own sync comes after the rename, because
    // it is the rename that it makes durable.
    ASSERT_TRUE(f->sync());
  }
  auto again = dir.open_file("x/y/tmp", OpenOptions::create_new_file());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, ErrorKind::AlreadyExists);

  // A replacing rename over an existing target, then the folder made durable.
  write_text(tmp / "x/y/target", "old");
  ASSERT_TRUE(dir.rename("x/y/tmp", "x/y/target"));
  ASSERT_TRUE(dir.sync());
  EXPECT_EQ(*dir.read_file("x/y/target"), "hello");
  EXPECT_FALSE(fs::exists(tmp / "x/y/tmp"));

  // Reads with a size cap: the exact size passes, one byte less fails.
  EXPECT_EQ(*dir.read_file("x/y/target", 5), "hello");
  auto capped = dir.read_file("x/y/target", 4);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().kind, ErrorKind::TooLarge);

  {
    auto f = dir.open_file("x/y/target", OpenOptions::append_existing());
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write_all(std::string_view(" world")));
  }
  EXPECT_EQ(*dir.read_file("x/y/target"), "hello world");
  // Appending never creates: a missing file is an error, not an empty new one.
  EXPECT_EQ(failure_of(dir.open_file("x/y/missing", OpenOptions::append_existing())).kind,
            ErrorKind::NotFound);

  auto info = dir.stat("x/y/target");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->kind, EntryKind::File);
  // "hello" is 5 bytes and the appended " world" 6, giving 11; an overwrite from the start would
  // have left 6.
  EXPECT_EQ(info->size, 11u);
  EXPECT_GT(info->mtime_ns, 0);

  auto listed = dir.list("x/y");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, "target");
  EXPECT_EQ((*listed)[0].kind, EntryKind::File);
  // The folder itself lists the same entries every time.
  for (int round = 0; round < 2; ++round) {
    // Reading a folder advances the position of its open descriptor, so a listing that did not
    // start afresh would come back empty in the second round.
    auto own = dir.list();
    ASSERT_TRUE(own);
    ASSERT_EQ(own->size(), 1u) << "round " << round;
    EXPECT_EQ((*own)[0].name, "x");
  }

  // The call succeeds and holds an empty answer, even though the parent `x/nothing` is missing
  // too. Plain stat turns the same absence into NotFound.
  EXPECT_FALSE(*dir.stat_if_exists("x/nothing/here"));
  EXPECT_EQ(failure_of(dir.stat("x/nothing")).kind, ErrorKind::NotFound);
  EXPECT_EQ(failure_of(dir.remove_dir("x/y")).kind, ErrorKind::AlreadyExists);  // not empty
  ASSERT_TRUE(dir.remove_file("x/y/target"));
  ASSERT_TRUE(dir.remove_dir("x/y"));
  EXPECT_FALSE(fs::exists(tmp / "x/y"));
}

TEST_F(PlatformDir, RenameAcrossFolderHandles) {
  ASSERT_TRUE(dir.create_dirs("a"));
  ASSERT_TRUE(dir.create_dirs("b"));
  write_text(tmp / "a/f", "data");
  auto a = dir.open_dir("a");
  auto b = dir.open_dir("b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->path(), tmp.path() / "b");
  // The source name is resolved in `a` and the target name in `*b`, so `a/f` becomes `b/g`.
  ASSERT_TRUE(a->rename("f", *b, "g"));
  EXPECT_EQ(*dir.read_file("b/g"), "data");
}

TEST_F(PlatformDir, RenameWithoutReplacingLeavesWhatIsInTheWay) {
  ASSERT_TRUE(dir.create_dirs("a"));
  ASSERT_TRUE(dir.create_dirs("b"));
  write_text(tmp / "a/f", "data");
  write_text(tmp / "b/taken", "mine");
  // The target text is relative to the link's own folder, so this points at `b/taken`. The link
  // itself must count as being in the way.
  fs::create_symlink("taken", tmp / "b/link");
  auto a = dir.open_dir("a");
  ASSERT_TRUE(a);
  for (const char* in_the_way : {"b/taken", "b/link"}) {
    SCOPED_TRACE(in_the_way);
    EXPECT_EQ(failure_of(a->rename_no_replace("f", dir, in_the_way)).kind, ErrorKind::AlreadyExists);
  }
  EXPECT_EQ(*dir.read_file("b/taken"), "mine");
  EXPECT_EQ(*dir.read_file("a/f"), "data");
  // The same source moves once the target name is free, so the refusals above were due to the
  // target alone.
  ASSERT_TRUE(a->rename_no_replace("f", dir, "b/g"));
  EXPECT_EQ(*dir.read_file("b/g"), "data");
  EXPECT_FALSE(fs::exists(tmp / "a/f"));
}

TEST_F(PlatformDir, HardLinksNeverReplaceAnything) {
  ASSERT_TRUE(dir.create_dirs("a"));
  write_text(tmp / "a/f", "data");
  write_text(tmp / "a/taken", "mine");
  ASSERT_TRUE(dir.hard_link("a/f", "a/g"));
  EXPECT_EQ(*dir.read_file("a/g"), "data");
  // Two names for one file; a copy would leave the count at 1.
  EXPECT_EQ(fs::hard_link_count(tmp / "a/f"), 2u);
  auto refused = dir.hard_link("a/f", "a/taken");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorKind::AlreadyExists));
  EXPECT_EQ(*dir.read_file("a/taken"), "mine");
}

TEST_F(PlatformDir, SpecialFilesAreNotOpenedAsFiles) {
  ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0600), 0);
  // Must fail at once rather than wait for a writer.
  auto r = dir.open_file("fifo", OpenOptions::read_only());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::InvalidArgument);
  ASSERT_TRUE(dir.create_dirs("d"));
  // The system lets a folder be opened for reading, so refusing it takes a check of the file type.
  EXPECT_FALSE(dir.open_file("d", OpenOptions::read_only()));
}

TEST_F(PlatformDir, DescriptorsAreCloseOnExec) {
  write_text(tmp / "f", "x");
  auto f = dir.open_file("f", OpenOptions::read_only());
  // The empty path opens the folder itself again, as a handle of its own.
  auto sub = dir.open_dir("");
  ASSERT_TRUE(f && sub);
  for (int fd : {dir.native_handle(), f->native_handle(), sub->native_handle()}) {
    // Without this flag a program started by this process would inherit the descriptor and keep
    // the file or folder open.
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;
  }
}

}  // namespace
}  // namespace halvenrod::platform
