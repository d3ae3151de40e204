#include "linux/user_namespace.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/testing/child.hpp"

namespace halvenrod::platform::linux_ids {
namespace {

constexpr uid_t kOverflow = 65534;

TEST(PlatformUserNamespace, TracesIdsToTheHostOnlyWhereTheMapIsOneStepFromIt) {
  const std::optional<uid_t> unknown;  // /proc/sys could not be read
  const std::optional<gid_t> untraced;
  struct Case {
    const char* setup;
    const char* uid_map;
    const char* gid_map;
    std::optional<uid_t> root_shown_as;
    std::optional<uid_t> root;
    bool traced;
    gid_t group;                      // a group as shown here
    std::optional<gid_t> host_group;  // the host's id behind it
  };
  const char* const initial = "         0          0 4294967295\n";
  const Case cases[] = {
      {"initial namespace", initial, initial, 0, 0, true, 1000, 1000},
      {"unshare --user --map-current-user", "1000 1000 1\n", "1000 1000 1\n", kOverflow, kOverflow, true, 1000, 1000},
      {"a group the namespace does not map", "1000 1000 1\n", "1000 1000 1\n", kOverflow, kOverflow, true, kOverflow,
       untraced},
      {"unshare --user --map-root-user", "0 1000 1\n", "0 1000 1\n", kOverflow, kOverflow, true, 0, 1000},
      {"unshare -r by root", "0 0 1\n", "0 0 1\n", 0, 0, true, 0, 0},
      {"root mapped to another uid", "1000 0 1\n0 1000 1\n", "1000 0 1\n0 1000 1\n", 1000, 1000, true, 0, 1000},
      // Two namespaces: the maps lead to the outer one, where the player is root.
      {"bwrap --unshare-user --dev", "1000 0 1\n", "1000 0 1\n", kOverflow, kOverflow, false, 1000, untraced},
      {"unshare -r inside unshare -r", "0 0 1\n", "0 0 1\n", kOverflow, kOverflow, false, 0, untraced},
      // Where a user of the namespace has the overflow uid, /proc/sys may show his uid, not a
      // hidden root's: the reading tells nothing of how deep the map is.
      {"rootless container: 65534 is its own nobody", "0 1000 1\n1 100000 65536\n", "0 1000 1\n1 100000 65536\n",
       kOverflow, std::nullopt, false, 65534, untraced},
      {"unshare --user --map-user=65534 --map-group=65534 inside unshare -r", "65534 0 1\n", "65534 0 1\n", kOverflow,
       std::nullopt, false, 65534, untraced},
      {"rootless container with a short range", "0 1000 1\n1 100000 65533\n", "0 1000 1\n1 100000 65533\n",
       kOverflow, kOverflow, true, 65534, untraced},
      {"a map not written yet", "", "", kOverflow, kOverflow, true, 1000, untraced},
      // Without /proc/sys a map cannot tell how deep it is.
      {"no /proc/sys, initial namespace", initial, initial, unknown, std::nullopt, true, 1000, 1000},
      {"no /proc/sys, a map that hides root", "1000 1000 1\n", "1000 1000 1\n", unknown, kOverflow, false, 1000,
       untraced},
      {"no /proc/sys, a map that gives root a uid", "1000 0 1\n", "1000 0 1\n", unknown, std::nullopt, false, 1000,
       untraced},
      {"not a map", "garbage\n", initial, 0, std::nullopt, false, 1000, untraced},
      {"a line short of its count", initial, "1000 1000\n", 0, std::nullopt, false, 1000, untraced},
      {"a line with an empty range", "1000 1000 0\n", initial, 0, std::nullopt, false, 1000, untraced},
      {"a line with more", "1000 1000 1 2\n", initial, 0, std::nullopt, false, 1000, untraced},
      {"a range past the last id", "0 4294967295 2\n", initial, 0, std::nullopt, false, 1000, untraced},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    const IdView view = id_view(c.uid_map, c.gid_map, kOverflow, c.root_shown_as);
    EXPECT_EQ(view.root, c.root);
    EXPECT_EQ(view.traced, c.traced);
    EXPECT_EQ(view.host_gid(c.group), c.host_group);
    if (view.root) {
      EXPECT_EQ(view.host_uid(*view.root), 0u);
    }
  }
}

// In a child: becomes an ordinary user (when root), enters one user namespace for each map
// given ("{uid}" and "{gid}" stand for the ids it had before that step), and says what it sees:
// "root 65534, traced, group 54321 is 54321", or "skip: why".
std::string view_after(const std::vector<std::pair<std::string, std::string>>& maps) {
  constexpr uid_t kPlayer = 54321;
  const auto failed = [](const char* what) { return fmt::format("skip: {}: {}", what, std::strerror(errno)); };
  // A process that changed its uid is not dumpable, which leaves its /proc files to root.
  if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kPlayer) != 0 || ::setuid(kPlayer) != 0 ||
                           ::prctl(PR_SET_DUMPABLE, 1) != 0)) {
    return failed("cannot become an ordinary user");
  }
  const auto write = [](const char* file, const std::string& text) {
    const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    const bool done = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) ::close(fd);
    return done;
  };
  for (const auto& [uid_map, gid_map] : maps) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER) != 0) return failed("no user namespace here");
    write("/proc/self/setgroups", "deny");  // already denied from the second step on
    if (!write("/proc/self/uid_map", fmt::format(fmt::runtime(uid_map), fmt::arg("uid", uid))) ||
        !write("/proc/self/gid_map", fmt::format(fmt::runtime(gid_map), fmt::arg("gid", gid)))) {
      return failed("cannot write the maps");
    }
  }
  const IdView view = id_view();
  const auto host = view.host_gid(::getegid());
  return fmt::format("root {}, {}, group {} is {}", view.root ? std::to_string(*view.root) : "unknown",
                     view.traced ? "traced" : "not traced", ::getegid(), host ? std::to_string(*host) : "unknown");
}

// What a process sees of its own namespace: the reading of /proc/sys tells one step from two.
TEST(PlatformUserNamespace, ReadsThisProcesssView) {
  const IdView here = id_view();
  EXPECT_EQ(here.root, 0u) << "the tests run in a namespace that hides root";
  EXPECT_TRUE(here.traced);
  // The kernel's overflow ids, not the default.
  const auto read_overflow = [](const char* file) {
    char buf[32];
    const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    const ssize_t got = fd >= 0 ? ::read(fd, buf, sizeof buf - 1) : -1;
    if (fd >= 0) ::close(fd);
    return got > 0 ? std::to_string(std::atoi(std::string(buf, static_cast<std::size_t>(got)).c_str())) : "";
  };
  const std::string overflow = read_overflow("/proc/sys/kernel/overflowuid");
  const std::string overflow_gid = read_overflow("/proc/sys/kernel/overflowgid");
  ASSERT_FALSE(overflow.empty() || overflow_gid.empty());
  const unsigned player = ::geteuid() == 0 ? 54321 : ::getegid();  // the child's group
  struct Case {
    const char* setup;
    std::vector<std::pair<std::string, std::string>> maps;
    std::string seen;
  };
  const Case cases[] = {
      {"unshare --user --map-current-user", {{"{uid} {uid} 1", "{gid} {gid} 1"}},
       fmt::format("root {}, traced, group {} is {}", overflow, player, player)},
      {"unshare --user --map-root-user", {{"0 {uid} 1", "0 {gid} 1"}},
       fmt::format("root {}, traced, group 0 is {}", overflow, player)},
      // bubblewrap maps the player to root in the first, back to himself in the second.
      {"bwrap --unshare-user --dev", {{"0 {uid} 1", "0 {gid} 1"}, {"54321 {uid} 1", "54321 {gid} 1"}},
       fmt::format("root {}, not traced, group 54321 is unknown", overflow)},
      // Root in the first, the overflow ids in the second: the player shows as the hidden root does.
      {"unshare --user --map-user=65534 --map-group=65534 inside unshare -r",
       {{"0 {uid} 1", "0 {gid} 1"}, {overflow + " {uid} 1", overflow_gid + " {gid} 1"}},
       fmt::format("root unknown, not traced, group {} is unknown", overflow_gid)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    auto child = testing::in_child([&] { return view_after(c.maps); });
    ASSERT_TRUE(child) << "the child did not end normally";
    if (child->starts_with("skip: ")) GTEST_SKIP() << child->substr(6);
    EXPECT_EQ(*child, c.seen);
  }
}

}  // namespace
}  // namespace halvenrod::platform::linux_ids
