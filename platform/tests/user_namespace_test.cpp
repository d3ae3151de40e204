#include "linux/user_namespace.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/testing/child.hpp"

namespace halvenrod::platform::linux_ids {
namespace {

TEST(PlatformUserNamespace, OverflowUidIsRootOnlyWhereTheMapHidesRootAndGivesItToNoOne) {
  struct Case {
    const char* setup;
    const char* uid_map;
    uid_t overflow_uid;
    bool is_root;
  };
  const Case cases[] = {
      {"initial namespace", "         0          0 4294967295\n", 65534, false},
      {"flatpak, unshare --user --map-current-user", "     54321      54321          1\n", 65534, true},
      {"unshare -r by a user", "         0       1000          1\n", 65534, true},
      {"unshare -r by root", "         0          0          1\n", 65534, false},
      {"root mapped on a later line", "1000 1000 1\n0 0 1\n", 65534, false},
      {"rootless container: 65534 is its own nobody", "0 1000 1\n1 100000 65536\n", 65534, false},
      {"rootless container with a short range", "0 1000 1\n1 100000 65533\n", 65534, true},
      {"another overflow uid, beyond the range", "0 1000 1\n1 100000 65536\n", 70000, true},
      {"another overflow uid, mapped", "60000 1000 10\n", 60005, false},
      {"a map not written yet", "", 65534, true},
      {"not a map", "garbage\n", 65534, false},
      {"a line short of its count", "1000 1000\n", 65534, false},
      {"a line with an empty range", "1000 1000 0\n", 65534, false},
      {"a line with more", "1000 1000 1 2\n", 65534, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(overflow_uid_is_root(c.uid_map, c.overflow_uid), c.is_root) << c.setup;
  }
}

// In a child: becomes an ordinary user (when root), enters a namespace of its own with the map
// `unshare --user --map-current-user` writes, the map a sandbox for one player has, and says
// what it sees ("root 65534"), or "skip: why".
std::string view_in_a_namespace_of_ones_own() {
  constexpr uid_t kPlayer = 54321;
  const auto failed = [](const char* what) { return std::string("skip: ") + what + ": " + std::strerror(errno); };
  // A process that changed its uid is not dumpable, which leaves its /proc files to root.
  if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kPlayer) != 0 || ::setuid(kPlayer) != 0 ||
                           ::prctl(PR_SET_DUMPABLE, 1) != 0)) {
    return failed("cannot become an ordinary user");
  }
  const std::string self = std::to_string(::geteuid());  // the overflow uid once unshared
  if (::unshare(CLONE_NEWUSER) != 0) return failed("no user namespace here");
  const std::string map = self + " " + self + " 1\n";
  const int fd = ::open("/proc/self/uid_map", O_WRONLY | O_CLOEXEC);
  if (fd < 0 || ::write(fd, map.data(), map.size()) != static_cast<ssize_t>(map.size())) {
    return failed("cannot write the map");
  }
  ::close(fd);
  const OwnerView view = owner_view();
  return (view.overflow_is_root ? "root " : "not root ") + std::to_string(view.overflow_uid);
}

// What a process sees of its own namespace, in the namespace it started in and in one that maps
// only its user.
TEST(PlatformUserNamespace, ReadsThisProcesssView) {
  EXPECT_FALSE(owner_view().overflow_is_root) << "the tests run in a namespace that hides root";
  auto child = testing::in_child(view_in_a_namespace_of_ones_own);
  ASSERT_TRUE(child) << "the child did not end normally";
  const std::string& answer = *child;
  if (answer.starts_with("skip: ")) GTEST_SKIP() << answer.substr(6);
  // The child saw the kernel's overflow uid, not the default.
  int overflow = 0;
  {
    char buf[32];
    const int fd = ::open("/proc/sys/kernel/overflowuid", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const ssize_t got = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    ASSERT_GT(got, 0);
    buf[got] = '\0';
    overflow = std::atoi(buf);
  }
  EXPECT_EQ(answer, "root " + std::to_string(overflow));
}

}  // namespace
}  // namespace halvenrod::platform::linux_ids
