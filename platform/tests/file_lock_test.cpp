/*
 * Checks FileLock as an exclusive lock that never waits: a lock already held is reported as
 * WouldBlock, and unlock() or destruction frees it. The lock file can be named relative to an open
 * Dir or by absolute path, and both must contend for the same lock.
 */
#include "platform/file_lock.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/process.hpp"
#include "temp_dir.hpp"
#include "platform/testing/failure.hpp"

using halvenrod::platform::testing::failure_of;

namespace halvenrod::platform {
namespace {

using testing::TempDir;

TEST(PlatformFileLock, SecondLockInSameProcessFailsUntilReleased) {
  TempDir tmp;
  auto dir = Dir::open(tmp.path());
  ASSERT_TRUE(dir);
  auto first = FileLock::try_lock(*dir, "installation.lock");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(first->is_locked());
  EXPECT_EQ(std::filesystem::status(tmp / "installation.lock").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Through another handle and through the absolute path alike.
  auto second = FileLock::try_lock(*dir, "installation.lock");
  ASSERT_FALSE(second);
  // Classic POSIX record locks do not conflict within one process, so this needs a lock tied to
  // the open file.
  EXPECT_EQ(second.error().kind, ErrorKind::WouldBlock);
  EXPECT_EQ(failure_of(FileLock::try_lock(tmp / "installation.lock")).kind, ErrorKind::WouldBlock);

  first->unlock();
  auto third = FileLock::try_lock(tmp / "installation.lock");
  ASSERT_TRUE(third);
  { FileLock moved = std::move(*third); }  // destroyed: released
  // `third` is still in scope here, so this also shows that a moved-from lock holds nothing.
  EXPECT_TRUE(FileLock::try_lock(*dir, "installation.lock"));
}

TEST(PlatformFileLock, LinkAtLockPathIsRefused) {
  TempDir tmp;
  // The target does not exist, so following the link while creating the lock file would make
  // `elsewhere`.
  std::filesystem::create_symlink(tmp / "elsewhere", tmp / "lock");
  auto r = FileLock::try_lock(tmp / "lock");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Link);
  EXPECT_FALSE(std::filesystem::exists(tmp / "elsewhere"));
}

// A child that inherited the lock's descriptor would keep the lock alive after we let go.
TEST(PlatformFileLock, ChildProcessDoesNotInheritTheLock) {
  TempDir tmp;
  auto lock = FileLock::try_lock(tmp / "instance.lock");
  ASSERT_TRUE(lock);
  Command cmd;
  cmd.program = "/bin/sleep";
  // Long enough to outlive the second try_lock, so an inherited descriptor would still be holding
  // the lock then.
  cmd.args = {"30"};
  auto child = spawn(cmd);
  ASSERT_TRUE(child) << child.error().message;
  lock->unlock();
  auto again = FileLock::try_lock(tmp / "instance.lock");
  EXPECT_TRUE(again) << again.error().message;
  ASSERT_TRUE(child->kill());
  ASSERT_TRUE(child->wait());
}

}  // namespace
}  // namespace halvenrod::platform
