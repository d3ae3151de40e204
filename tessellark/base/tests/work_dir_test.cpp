#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/acl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "install_fixture.hpp"
#include "platform/process.hpp"
#include "platform/testing/child.hpp"
#include "tessellark/base/work_dir.hpp"

namespace tessellark::test {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;

TEST(WorkDirTest, WorkFoldersArePrivateToTheUser) {
  TempDir dir;
  ScopedEnv cache("XDG_CACHE_HOME", (dir.path() / "cache").string());
  auto folder = private_work_dir("neoforge-21.1.252");
  ASSERT_TRUE(folder) << folder.error().message();
  EXPECT_EQ(*folder, dir.path() / "cache" / "tessellark-work" / "neoforge-21.1.252");
  struct stat st{};
  ASSERT_EQ(::stat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(private_work_dir("../x"));

  // Our own folders restored open to others are closed again; the work folder asked for is
  // made afresh, what others could have put in it moved aside, never deleted. Another loader
  // version's folder in the root is left for its own turn.
  const auto root = dir.path() / "cache" / "tessellark-work";
  { std::ofstream(*folder / "installer.jar") << "planted"; }
  std::filesystem::create_directory(root / "neoforge-21.1.77");
  { std::ofstream(root / "neoforge-21.1.77" / "installer.jar") << "other version"; }
  ::chmod(folder->c_str(), 0777);
  ::chmod(root.c_str(), 0775);
  auto again = private_work_dir("neoforge-21.1.252");
  ASSERT_TRUE(again) << again.error().message();
  for (const auto& p : {root, *folder}) {
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  EXPECT_TRUE(std::filesystem::is_empty(*folder));
  std::vector<std::filesystem::path> aside;
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    if (entry.path().filename().string().starts_with("neoforge-21.1.252.")) aside.push_back(entry.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(aside[0] / "installer.jar"));
  EXPECT_TRUE(std::filesystem::exists(root / "neoforge-21.1.77" / "installer.jar"));
  std::filesystem::create_directory_symlink(*folder, root / "linked");
  EXPECT_FALSE(private_work_dir("linked"));
}

// The accounts of the work folder table. They are added to copies of the system's account
// database, which each process of a case sees in place of /etc/passwd and /etc/group (bind
// mounts in a mount namespace of its own): the work folder's own lookups read them as they
// read the system's, and neither the system's files nor a run beside this one are touched.
struct Account {
  uid_t uid;
  gid_t gid;
};
constexpr Account kPlayer{54321, 54321};  // in a group of its own, and listed in halv-crew and halv-family
constexpr Account kOther{54322, 54322};   // in a group of its own, and listed in halv-crew and halv-sharer
constexpr gid_t kCrew = 54323;            // lists the player and the other user
constexpr gid_t kFamily = 54324;          // lists only the player, but is halv-kin's primary group
constexpr Account kKin{54325, kFamily};
constexpr gid_t kEmpty = 54326;            // has no member, as the groups of setgid programs
constexpr gid_t kUnknown = 54327;          // in no database
constexpr Account kSharer{54328, 54328};   // a player whose own group also lists the other user
constexpr Account kOperator{54329, 0};     // only where root's group is shared

constexpr std::string_view kTablePasswd =
    "halv-player:x:54321:54321::/nonexistent:/usr/sbin/nologin\n"
    "halv-other:x:54322:54322::/nonexistent:/usr/sbin/nologin\n"
    "halv-kin:x:54325:54324::/nonexistent:/usr/sbin/nologin\n"
    "halv-sharer:x:54328:54328::/nonexistent:/usr/sbin/nologin\n";
constexpr std::string_view kTableGroup =
    "halv-player:x:54321:\n"
    "halv-other:x:54322:\n"
    "halv-crew:x:54323:halv-player,halv-other\n"
    "halv-family:x:54324:halv-player\n"
    "halv-empty:x:54326:\n"
    "halv-sharer:x:54328:halv-other\n";

// The databases a case may see: the system's with the table's accounts; as RHEL's and
// Alpine's, where more accounts than root have root's group as their primary group (sync,
// halt, operator); and as Alpine's, where no account but nobody has nobody's group.
enum class Accounts { System, RootGroupShared, NobodyAlone };

struct AccountFiles {
  std::filesystem::path passwd;
  std::filesystem::path group;
  uid_t listed;  // an account of the table in them
};

std::string failed(const char* what) { return fmt::format("skip: {}: {}", what, std::strerror(errno)); }

// Makes this process (a fresh child) read `db` as its account database. Empty when done, else
// why not ("skip: ...").
std::string see_accounts(const AccountFiles& db) {
  if (::unshare(CLONE_NEWNS) != 0) return failed("no mount namespace");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("cannot make / private");
  if (::mount(db.passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
      ::mount(db.group.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0) {
    return failed("cannot put the table's accounts in place");
  }
  // A caching daemon (nscd) or a directory service would answer without reading the files.
  if (::getpwuid(db.listed) == nullptr) return "skip: the account database here is not /etc/passwd";
  return {};
}

// Makes this process the user `who` with the groups the database gives him. Empty when done.
std::string become(Account who) {
  const passwd* pw = ::getpwuid(who.uid);
  const std::string name = pw != nullptr ? pw->pw_name : "";
  const bool grouped = !name.empty() ? ::initgroups(name.c_str(), who.gid) == 0 : ::setgroups(1, &who.gid) == 0;
  if (!grouped || ::setgid(who.gid) != 0 || ::setuid(who.uid) != 0) return failed("cannot become the user");
  // A process that changed its uid is not dumpable, which leaves its /proc files (its uid map
  // among them) to root.
  if (::prctl(PR_SET_DUMPABLE, 1) != 0) return failed("cannot be dumpable");
  return {};
}

// What `body` returns, run in a child process.
std::string in_child(const std::function<std::string()>& body) {
  return halvenrod::platform::testing::in_child(body).value_or("child failed");
}

std::uint32_t overflow_id(const char* which) {
  std::ifstream in(fmt::format("/proc/sys/kernel/{}", which));
  std::uint32_t id = 65534;
  in >> id;
  return id;
}

// Where the player runs the work folder check: as the system has him, and in the sandboxes
// players use. bubblewrap mounting /dev, as Flatpak runs it, makes two user namespaces; so does
// a second unshare that gives the player the overflow ids, as which the hidden host's root and
// every other user show too.
enum Column { kOutside, kMapCurrentUser, kMapRootUser, kBubblewrap, kOverflowInsideRoot, kColumns };

std::vector<std::string> command_in(Column column, const std::filesystem::path& home, Account nobody) {
  switch (column) {
    case kMapCurrentUser:
      return {"unshare", "--user", "--map-current-user"};
    case kMapRootUser:
      return {"unshare", "--user", "--map-root-user"};
    case kBubblewrap:
      return {"bwrap", "--unshare-user", "--ro-bind", "/", "/", "--dev", "/dev",
              "--bind", home.string(), home.string()};
    case kOverflowInsideRoot:
      return {"unshare", "--user", "--map-root-user", "unshare", "--user", fmt::format("--map-user={}", nobody.uid),
              fmt::format("--map-group={}", nobody.gid)};
    default:
      return {};
  }
}

// The installer is run from the work folder's path, so the path is handed out only when no other
// user could move a folder on it: exactly where another user's process can, it is refused
// outside any namespace. The player runs the check as himself under umask 002, seeing the
// case's accounts, in each sandbox; then the user the case names tries to put a folder of his
// in the place of the work folder's root or of the cache folder.
TEST(WorkDirTest, RefusedUnderAFolderAnotherUserCouldChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users and to give them folders";
  for (const Account a : {kPlayer, kOther, kKin, kSharer, kOperator}) {
    if (::getpwuid(a.uid) != nullptr) GTEST_SKIP() << "the system has an account with uid " << a.uid;
  }
  for (const gid_t g : {kPlayer.gid, kOther.gid, kCrew, kFamily, kEmpty, kUnknown, kSharer.gid}) {
    if (::getgrgid(g) != nullptr) GTEST_SKIP() << "the system has a group with gid " << g;
  }
  const Account nobody{overflow_id("overflowuid"), overflow_id("overflowgid")};

  // The table's users cannot always reach the build folder (a clone in /root, 0700 on Debian),
  // so they run a copy of the probe from a folder made for it. The probe needs nothing of the
  // build folder at run time: the project's libraries are linked in, and it has no run path.
  TempDir probe_dir;
  const auto probe = probe_dir.path() / "tessellark_work_dir_probe";
  {
    std::error_code ec;
    std::filesystem::copy_file(HALV_WORK_DIR_PROBE, probe, ec);
    ASSERT_FALSE(ec) << "cannot copy the probe: " << ec.message();
    ASSERT_EQ(::chmod(probe_dir.path().c_str(), 0755), 0) << std::strerror(errno);
    ASSERT_EQ(::chmod(probe.c_str(), 0755), 0) << std::strerror(errno);
  }
  TempDir accounts;
  std::map<Accounts, AccountFiles> databases;
  {
    const auto with_newline = [](std::string text) {
      return text.empty() || text.ends_with('\n') ? text : text + '\n';
    };
    const std::string system_passwd = with_newline(read_file("/etc/passwd"));
    std::string nobody_alone;  // the system's accounts less those that share nobody's group
    std::istringstream lines(system_passwd);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string name, password, uid, gid;
      for (std::string* field : {&name, &password, &uid, &gid}) std::getline(fields, *field, ':');
      if (gid != std::to_string(nobody.gid) || uid == std::to_string(nobody.uid)) nobody_alone += line + '\n';
    }
    const std::string group = with_newline(read_file("/etc/group")) + std::string(kTableGroup);
    const std::pair<Accounts, std::string> passwds[] = {
        {Accounts::System, system_passwd + std::string(kTablePasswd)},
        {Accounts::RootGroupShared,
         system_passwd + std::string(kTablePasswd) +
             fmt::format("halv-operator:x:{}:{}::/nonexistent:/usr/sbin/nologin\n", kOperator.uid, kOperator.gid)},
        {Accounts::NobodyAlone, nobody_alone + std::string(kTablePasswd)},
    };
    for (const auto& [which, passwd] : passwds) {
      const auto folder = accounts.path() / std::to_string(static_cast<int>(which));
      std::filesystem::create_directory(folder);
      const AccountFiles db{folder / "passwd", folder / "group", kPlayer.uid};
      write_file(db.passwd, passwd);
      write_file(db.group, group);
      for (const auto& file : {db.passwd, db.group}) ::chmod(file.c_str(), 0644);
      databases.emplace(which, db);
    }
  }

  // Every process of a case sees the table's accounts through a private mount namespace, which
  // a chroot whose / is not a mount point cannot make: then no cell can be asked.
  const std::string accounts_here = in_child([&] { return see_accounts(databases.at(Accounts::System)); });
  if (accounts_here.starts_with("skip: ")) GTEST_SKIP() << accounts_here.substr(6);
  ASSERT_EQ(accounts_here, "");

  // The sandboxes need a kernel that lets an ordinary user make a user namespace.
  const std::string namespaces = in_child([&]() -> std::string {
    std::string step = become(kPlayer);
    if (step.empty() && ::unshare(CLONE_NEWUSER) != 0) step = failed("the kernel refuses a user namespace");
    return step;
  });

  struct Folder {
    uid_t owner;
    gid_t group;
    mode_t mode;
    const char* acl = nullptr;  // an access ACL set after the mode, in the text setfacl takes
  };
  const Folder own_home{kPlayer.uid, kPlayer.gid, 0755};
  const Folder own_cache{kPlayer.uid, kPlayer.gid, 0700};
  // Over a mode of 0755, which then reads 0775.
  const std::string other_writes = fmt::format("u::rwx,u:{}:rwx,g::r-x,m::rwx,o::r-x", kOther.uid);
  const std::string other_writes_masked = fmt::format("u::rwx,u:{}:rwx,g::r-x,m::r-x,o::r-x", kOther.uid);
  const std::string crew_writes = fmt::format("u::rwx,g::r-x,g:{}:rwx,m::rwx,o::r-x", kCrew);
  struct Case {
    const char* name;
    Folder home;
    Folder cache;
    // Per column: 'a' accepted, 'r' refused, '-' not tried (a namespace shows the folder's
    // owner as the overflow uid, which it cannot tell from root's, nor, where the player has
    // that uid, from the player's; or it does not map the folder's group).
    // Outside, another user can move a folder exactly where it is refused.
    const char* verdicts;
    const char* refused_at = nullptr;  // the folder a refusal names
    const char* why = nullptr;         // what the refusal says of that folder
    Account player = kPlayer;
    Account mover = kOther;  // who tries to move a folder there
    Accounts accounts = Accounts::System;
    bool through_link = false;
  };
  const char* const group_writes = "can be changed by other users: its group may write into it";
  const char* const everyone_writes = "can be changed by other users: everyone may write into it";
  const char* const user_by_acl = "can be changed by other users: a user named in its ACL may write into it";
  const char* const group_by_acl = "can be changed by other users: a group named in its ACL may write into it";
  const char* const another_owns = "belongs to another user, who could move the folders below it";
  const Case cases[] = {
      {.name = "private cache", .home = own_home, .cache = own_cache, .verdicts = "aaaaa"},
      {.name = "readable cache", .home = own_home, .cache = {kPlayer.uid, kPlayer.gid, 0755}, .verdicts = "aaaaa"},
      {.name = "readable cache through a link", .home = own_home, .cache = {kPlayer.uid, kPlayer.gid, 0755},
       .verdicts = "aaaaa", .through_link = true},
      {.name = "sticky cache open to all", .home = own_home, .cache = {kPlayer.uid, kPlayer.gid, 01777},
       .verdicts = "aaaaa"},
      // Umask 002 with a group of one's own: a home and a cache another program made. Under
      // bubblewrap, and where the player has the overflow ids, the group cannot be traced to the
      // host, whose database names it.
      {.name = "home and cache open to the player's own group", .home = {kPlayer.uid, kPlayer.gid, 0775},
       .cache = {kPlayer.uid, kPlayer.gid, 0775}, .verdicts = "aaarr", .refused_at = "home", .why = group_writes},
      {.name = "setgid home and cache of the player's own group", .home = {kPlayer.uid, kPlayer.gid, 02775},
       .cache = {kPlayer.uid, kPlayer.gid, 02775}, .verdicts = "aaarr", .refused_at = "home", .why = group_writes},
      // --map-root-user shows the player's group as root's.
      {.name = "cache open to the player's own group, where another account has root's group",
       .home = own_home, .cache = {kPlayer.uid, kPlayer.gid, 0775}, .verdicts = "aaarr", .refused_at = "home/cache",
       .why = group_writes, .accounts = Accounts::RootGroupShared},
      {.name = "cache open to the player's own group, which also lists another user",
       .home = {kSharer.uid, kSharer.gid, 0755}, .cache = {kSharer.uid, kSharer.gid, 0775}, .verdicts = "rrrrr",
       .refused_at = "home/cache", .why = group_writes, .player = kSharer},
      {.name = "cache open to all", .home = own_home, .cache = {kPlayer.uid, kPlayer.gid, 0777}, .verdicts = "rrrrr",
       .refused_at = "home/cache", .why = everyone_writes},
      // With an ACL the mode's group bits are its mask, not the group's.
      {.name = "cache whose ACL lets another user write", .home = own_home,
       .cache = {kPlayer.uid, kPlayer.gid, 0755, other_writes.c_str()}, .verdicts = "rrrrr",
       .refused_at = "home/cache", .why = user_by_acl},
      {.name = "home whose ACL lets another user write", .home = {kPlayer.uid, kPlayer.gid, 0755, other_writes.c_str()},
       .cache = own_cache, .verdicts = "rrrrr", .refused_at = "home", .why = user_by_acl},
      {.name = "cache whose ACL names another user, masked to reading", .home = own_home,
       .cache = {kPlayer.uid, kPlayer.gid, 0755, other_writes_masked.c_str()}, .verdicts = "aaaaa"},
      {.name = "cache whose ACL lets a group that lists another user write", .home = own_home,
       .cache = {kPlayer.uid, kPlayer.gid, 0755, crew_writes.c_str()}, .verdicts = "rrrrr",
       .refused_at = "home/cache", .why = group_by_acl},
      {.name = "cache of another user", .home = own_home, .cache = {kOther.uid, kOther.gid, 0755},
       .verdicts = "r----", .refused_at = "home/cache", .why = another_owns},
      {.name = "folder above open to all", .home = {kPlayer.uid, kPlayer.gid, 0777}, .cache = own_cache,
       .verdicts = "rrrrr", .refused_at = "home", .why = everyone_writes},
      {.name = "link to a cache below a folder open to all", .home = {kPlayer.uid, kPlayer.gid, 0777},
       .cache = own_cache, .verdicts = "rrrrr", .refused_at = "home", .why = everyone_writes, .through_link = true},
      {.name = "folder above open to another user's own group", .home = {kPlayer.uid, kOther.gid, 0775},
       .cache = own_cache, .verdicts = "r---r", .refused_at = "home", .why = group_writes},
      {.name = "folder above open to a group that lists another user", .home = {kPlayer.uid, kCrew, 0775},
       .cache = own_cache, .verdicts = "r---r", .refused_at = "home", .why = group_writes},
      {.name = "folder above open to a group that is another account's primary group",
       .home = {kPlayer.uid, kFamily, 02775}, .cache = own_cache, .verdicts = "r---r", .refused_at = "home",
       .why = group_writes, .mover = kKin},
      // Whoever runs a setgid program of such a group writes as that group.
      {.name = "folder above open to a group with no member", .home = {kPlayer.uid, kEmpty, 0775},
       .cache = own_cache, .verdicts = "r---r", .refused_at = "home", .why = group_writes,
       .mover = {kOther.uid, kEmpty}},
      {.name = "folder above open to a group in no database", .home = {kPlayer.uid, kUnknown, 0775},
       .cache = own_cache, .verdicts = "r---r", .refused_at = "home", .why = group_writes,
       .mover = {kOther.uid, kUnknown}},
      // Outside a user namespace the overflow uid is an ordinary user (nobody).
      {.name = "folder above of the overflow uid", .home = {nobody.uid, nobody.gid, 0755}, .cache = own_cache,
       .verdicts = "r----", .refused_at = "home", .why = another_owns, .mover = nobody},
      // A namespace that hides root shows this folder as nobody's, in nobody's group, which
      // holds no one else here.
      {.name = "root's folder above open to a group that lists another user", .home = {0, kCrew, 0775},
       .cache = own_cache, .verdicts = "rrrrr", .refused_at = "home", .why = group_writes,
       .accounts = Accounts::NobodyAlone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AccountFiles& db = databases.at(c.accounts);
    TempDir dir;
    const auto home = dir.path() / "home";
    const auto cache = home / "cache";
    // Each case is set up whole or reported, and the table goes on.
    const auto set_up = [&]() -> std::string {
      std::error_code ec;
      std::filesystem::create_directories(cache / "tessellark-work", ec);
      if (ec) return "cannot make the folders: " + ec.message();
      if (::chmod(dir.path().c_str(), 0755) != 0) {  // the other users may pass through
        return fmt::format("cannot open {} to others: {}", dir.path().string(), std::strerror(errno));
      }
      for (const auto& [path, folder] :
           {std::pair{home, c.home}, std::pair{cache, c.cache},
            std::pair{cache / "tessellark-work", Folder{c.player.uid, c.player.gid, 0700}}}) {
        if (::chown(path.c_str(), folder.owner, folder.group) != 0 || ::chmod(path.c_str(), folder.mode) != 0) {
          return fmt::format("cannot give {} its owner and mode: {}", path.string(), std::strerror(errno));
        }
        if (folder.acl == nullptr) continue;
        const acl_t acl = ::acl_from_text(folder.acl);
        if (acl == nullptr) return fmt::format("not an ACL: {}", folder.acl);
        const int set = ::acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl);
        const int error = errno;
        ::acl_free(acl);
        if (set != 0) return fmt::format("cannot set the ACL of {}: {}", path.string(), std::strerror(error));
      }
      if (c.through_link) std::filesystem::create_directory_symlink(cache, dir.path() / "link", ec);
      return ec ? "cannot make the link: " + ec.message() : std::string();
    };
    if (const std::string failure = set_up(); !failure.empty()) {
      ADD_FAILURE() << failure;
      continue;
    }
    ScopedEnv home_env("HOME", home.string());
    ScopedEnv cache_env("XDG_CACHE_HOME", (c.through_link ? dir.path() / "link" : cache).string());

    for (int column = kOutside; column < kColumns; ++column) {
      if (c.verdicts[column] == '-' || (column != kOutside && !namespaces.empty())) continue;
      const std::vector<std::string> sandbox = command_in(static_cast<Column>(column), home, nobody);
      SCOPED_TRACE(sandbox.empty() ? "outside" : fmt::format("{}", fmt::join(sandbox, " ")));
      const std::string answer = in_child([&]() -> std::string {
        std::string step = see_accounts(db);
        if (step.empty()) step = become(c.player);
        if (!step.empty()) return step;
        ::umask(002);
        std::vector<std::string> argv = sandbox;
        argv.insert(argv.end(), {probe.string(), "neoforge-21.1.252"});
        halvenrod::platform::Command command;
        command.program = argv.front();
        command.args.assign(argv.begin() + 1, argv.end());
        auto run = halvenrod::platform::run_and_capture(std::move(command), std::chrono::seconds(60));
        if (!run) return "not run\n" + run.error().message;
        if (!run->status.success()) return "failed\n" + run->std_err;
        return run->std_out;
      });
      // Every cell is reported: one whose run cannot be read is one failure, and the table goes on.
      const auto nl = answer.find('\n');
      if (answer.starts_with("skip: ") || nl == std::string::npos) {
        ADD_FAILURE() << "no answer from the check: " << answer;
        continue;
      }
      const std::string outcome = answer.substr(0, nl);
      const std::string said = answer.substr(nl + 1);
      const std::string expected = c.verdicts[column] == 'a' ? "ok" : "refused";
      EXPECT_EQ(outcome, expected) << said;
      if (outcome != expected) continue;
      if (outcome == "ok") {
        EXPECT_EQ(said, (cache / "tessellark-work" / "neoforge-21.1.252").string());
      } else if (c.refused_at == nullptr) {
        ADD_FAILURE() << "the case names no folder for its refusal: " << said;
      } else {
        EXPECT_THAT(said, AllOf(HasSubstr("work folder"),
                                HasSubstr(fmt::format("\"{}\" {}", (dir.path() / c.refused_at).string(), c.why))));
      }
    }

    const std::string moved = in_child([&]() -> std::string {
      std::string step = see_accounts(db);
      if (!step.empty()) return step;
      // A real account (the one the ACLs name, too), with the groups the database gives him.
      if (::getpwuid(c.mover.uid) == nullptr) return "no account " + std::to_string(c.mover.uid);
      if (step = become(c.mover); !step.empty()) return step;
      for (const auto& folder : {cache / "tessellark-work", cache}) {
        if (::rename(folder.c_str(), (folder.string() + ".theirs").c_str()) == 0) return "moved";
      }
      return "stayed";
    });
    EXPECT_EQ(moved, c.verdicts[kOutside] == 'r' ? "moved" : "stayed");
  }
  if (!namespaces.empty()) GTEST_SKIP() << "the sandbox columns were not run: " << namespaces.substr(6);
}

}  // namespace
}  // namespace tessellark::test
