/*
 * Tests the HTTP test server through a real client, and the test CA through the folders it leaves
 * on disk. The ServerTest cases register replies or handlers on a server started for each test,
 * send requests and compare what arrives. The TestCaTest cases need no server: they point TMPDIR
 * at a scratch folder where they plant leftovers, place a CA there and check which folders
 * survive. Whatever must die or change its mounts runs in a forked child, which reports to the
 * parent through a pipe because assertions made in the child would not count.
 */
#include "testsupport/server.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include "common/http/client.hpp"
#include "testsupport/test_ca.hpp"

namespace halvenrod::testsupport {
namespace {

using namespace std::chrono_literals;
using http::Client;
using http::Method;
using http::Request;

// Members are destroyed in reverse order, so the client goes before the server it talks to, and
// the hooks outlast both.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef HALV_TEST_HOOKS
    // The macro returns from SetUp, so server and client stay empty; the test body does not run
    // then.
    GTEST_SKIP() << "needs the test hooks to trust the test CA";
#endif
    auto started = Server::start();
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    auto made = Client::create({});
    ASSERT_TRUE(made);
    client.emplace(std::move(*made));
  }
  std::expected<http::Response, http::Error> send(Request request) {
    return client->perform(request);
  }
  ScopedTestHooks hooks;
  std::unique_ptr<Server> server;
  std::optional<Client> client;
};

// The reply is split up on the way, and the client must put it together without loss: 5000 bytes
// in pieces of at most 777 make six full chunks and a last one of 338.
TEST_F(ServerTest, ChunkedAndDelayedBodiesArriveWhole) {
  std::string body;
  for (int i = 0; i < 5000; ++i) body += static_cast<char>('a' + i % 26);
  Reply chunked = Reply::text(200, body);
  chunked.chunked = true;
  chunked.chunk_size = 777;  // odd size: chunk lengths in hex with letters
  chunked.delay_between_chunks = 1ms;
  server->on("GET", "/chunked", chunked);

  auto answer = send({.url = server->url("/chunked")});
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->body, body);
  EXPECT_EQ(answer->headers.get("Transfer-Encoding"), "chunked");
  // A chunked message carries its own end marker, and HTTP forbids sending a length beside it.
  EXPECT_FALSE(answer->headers.get("Content-Length"));
}

// Three replies are queued and four requests sent, so the fourth shows that the last reply stays
// in force. The changing query also shows that routes match on the path alone.
TEST_F(ServerTest, QueuesRepeatTheirLastReplyAndHandlersSeeTheRequest) {
  server->on(
      "GET", "/flaky",
      std::vector<Reply>{Reply::text(503, ""), Reply::text(503, ""), Reply::text(200, "up")});
  std::vector<int> statuses;
  for (int i = 0; i < 4; ++i) {
    auto answer = send({.url = server->url("/flaky?try=" + std::to_string(i))});
    ASSERT_TRUE(answer);
    statuses.push_back(answer->status);
  }
  EXPECT_EQ(statuses, (std::vector<int>{503, 503, 200, 200}));

  // The handler sees the target with its query, although it was registered without one.
  server->on("POST", "/echo", [](const RecordedRequest& r) {
    return Reply::text(200, r.method + " " + r.target + " " + r.body);
  });
  auto echoed = send({.method = Method::Post, .url = server->url("/echo?q=1"), .body = "payload"});
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->body, "POST /echo?q=1 payload");
  auto unknown = send({.url = server->url("/nowhere")});
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);

  // Only the four requests for this path are returned, not the echo or the unknown one, and each
  // keeps its full target.
  auto flaky = server->requests_for("/flaky");
  ASSERT_EQ(flaky.size(), 4u);
  EXPECT_EQ(flaky[1].target, "/flaky?try=1");
  // Less or equal, because two arrivals can fall on the same clock reading.
  EXPECT_LE(flaky[0].arrived, flaky[1].arrived);
}

// Each case sends one set of conditional or range headers to the same ten-byte resource. The
// body's digits equal their offsets, so a wrong slice is visible at once: bytes=2-5 includes both
// ends and gives "2345".
TEST_F(ServerTest, ResourcesAnswerValidatorsAndRanges) {
  const std::string body = "0123456789";
  Reply file;
  file.body = body;
  file.resource = true;
  file.etag = "\"v1\"";
  file.last_modified = "Tue, 15 Nov 1994 08:12:31 GMT";
  server->on("GET", "/file", file);

  // An empty content_range means that the header must be absent, not that it is left unchecked.
  struct Case {
    const char* name;
    http::Headers headers;
    int status;
    std::string body;
    std::optional<std::string> content_range;
  };
  // Pairs of cases pin down precedence: a differing etag gives 200 even though the date alone
  // would give 304. If-None-Match compares weakly, so W/"v1" matches "v1". A last position past
  // the end is clipped, 8-100 becoming 8-9, while a start at 10 has no byte to give and yields
  // 416. A reversed range such as 5-2 is ignored, not refused.
  const Case cases[] = {
      {"plain", {}, 200, body, std::nullopt},
      {"etag matches", {{"If-None-Match", "\"v1\""}}, 304, "", std::nullopt},
      {"weak etag matches", {{"If-None-Match", "\"x\", W/\"v1\""}}, 304, "", std::nullopt},
      {"etag differs", {{"If-None-Match", "\"v0\""}}, 200, body, std::nullopt},
      {"not modified since",
       {{"If-Modified-Since", "Tue, 15 Nov 1994 08:12:31 GMT"}},
       304,
       "",
       std::nullopt},
      {"modified since",
       {{"If-Modified-Since", "Mon, 14 Nov 1994 08:12:31 GMT"}},
       200,
       body,
       std::nullopt},
      {"etag wins over date",
       {{"If-None-Match", "\"v0\""}, {"If-Modified-Since", "Tue, 15 Nov 1994 08:12:31 GMT"}},
       200,
       body,
       std::nullopt},
      {"range", {{"Range", "bytes=2-5"}}, 206, "2345", "bytes 2-5/10"},
      {"open range", {{"Range", "bytes=7-"}}, 206, "789", "bytes 7-9/10"},
      {"suffix range", {{"Range", "bytes=-3"}}, 206, "789", "bytes 7-9/10"},
      {"range past end clipped", {{"Range", "bytes=8-100"}}, 206, "89", "bytes 8-9/10"},
      {"unsatisfiable", {{"Range", "bytes=10-"}}, 416, "", "bytes */10"},
      {"if-range current etag",
       {{"Range", "bytes=5-"}, {"If-Range", "\"v1\""}},
       206,
       "56789",
       "bytes 5-9/10"},
      {"if-range stale etag",
       {{"Range", "bytes=5-"}, {"If-Range", "\"v0\""}},
       200,
       body,
       std::nullopt},
      {"if-range current date",
       {{"Range", "bytes=5-"}, {"If-Range", "Tue, 15 Nov 1994 08:12:31 GMT"}},
       206,
       "56789",
       "bytes 5-9/10"},
      {"malformed range ignored", {{"Range", "bytes=5-2"}}, 200, body, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = send({.url = server->url("/file"), .headers = c.headers});
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body, c.body);
    auto range = answer->headers.get("Content-Range");
    EXPECT_EQ(range ? std::optional<std::string>(*range) : std::nullopt, c.content_range);
    // Expected with every status in the table, 304 and 416 included.
    EXPECT_EQ(answer->headers.get("ETag"), "\"v1\"");
  }
  // A cut resource breaks off after the given number of body bytes, for resume tests.
  Reply cut = file;
  cut.cut_after = 4;
  server->on("GET", "/cut", cut);
  std::string received;
  // A failed transfer returns an error and no response, so the bytes that did arrive have to be
  // collected by the callback.
  auto broken = send({.url = server->url("/cut"), .on_body = [&](std::string_view chunk) {
                        received.append(chunk);
                        return true;
                      }});
  ASSERT_FALSE(broken);
  EXPECT_EQ(received, "0123");
}

// The download engine keeps up to 40 transfers in flight: every one of them must be
// served at the same time, not queued behind the others.
TEST_F(ServerTest, ServesManyConnectionsAtOnce) {
  constexpr int kClients = 40;
  std::mutex mutex;
  std::condition_variable all_here;
  int waiting = 0;
  // Each handler blocks until all forty are inside. A server that handled fewer at a time would
  // never fill the gate, and the waiting handlers would answer 500 after 20 seconds. The count is
  // not lowered again, so a handler that wakes late still finds the condition true.
  server->on("GET", "/gate", [&](const RecordedRequest&) {
    std::unique_lock lock(mutex);
    ++waiting;
    all_here.notify_all();
    bool met = all_here.wait_for(lock, 20s, [&] { return waiting >= kClients; });
    return Reply::text(met ? 200 : 500, "");
  });
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  // One client shared by every thread, as one operation's parallel requests share theirs.
  for (int i = 0; i < kClients; ++i)
    threads.emplace_back([&] {
      auto answer = client->perform({.url = server->url("/gate")});
      if (answer && answer->status == 200) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), kClients);
  // No connection could be reused, as every one was busy while the gate was shut, so forty
  // requests mean forty connections.
  EXPECT_EQ(server->connections_accepted(), static_cast<std::size_t>(kClients));
}

TEST(TestCaTest, IssuesCertificatesForLoopbackAndExtraNames) {
  auto ca = TestCa::shared();
  ASSERT_TRUE(ca) << ca.error();
  EXPECT_TRUE(std::filesystem::exists((*ca)->cert_file()));
  // The mask drops bits such as setgid, which a parent folder may pass on, and leaves exactly 0700
  // to compare.
  EXPECT_EQ(std::filesystem::status((*ca)->folder()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  auto again = TestCa::shared();
  ASSERT_TRUE(again);
  // The same pointer, not just an equal certificate: the second call must not place another CA.
  EXPECT_EQ(ca->get(), again->get());
  auto cert = (*ca)->issue({"a.example.test"});
  ASSERT_TRUE(cert) << cert.error();
  EXPECT_NE(cert->cert_pem.find("BEGIN CERTIFICATE"), std::string::npos);
  EXPECT_NE(cert->key_pem.find("PRIVATE KEY"), std::string::npos);
}

// A process killed outright leaves its CA folder: the next placing removes it, also one left
// before its lock.new was renamed, and nothing else of that name: not a live process's folder,
// nor one whose lock.new is held, nor one without a lock file, nor a link, nor another user's.
// TMPDIR is a fresh folder for as long as this lives; then it is gone and TMPDIR as it was.
class ScratchTmpdir {
 public:
  ScratchTmpdir() {
    // A writable array, because mkdtemp puts the chosen name in place of the X's. On failure base
    // stays empty and TMPDIR is left alone.
    char name[] = "/tmp/halv-ca-places-XXXXXX";
    if (::mkdtemp(name) == nullptr) return;
    base = name;
    ::setenv("TMPDIR", name, 1);
  }
  ~ScratchTmpdir() {
    previous_ ? ::setenv("TMPDIR", previous_->c_str(), 1) : ::unsetenv("TMPDIR");
    std::error_code ignored;
    if (!base.empty()) std::filesystem::remove_all(base, ignored);
  }
  ScratchTmpdir(const ScratchTmpdir&) = delete;
  ScratchTmpdir& operator=(const ScratchTmpdir&) = delete;
  std::filesystem::path base;  // empty when it could not be made

 private:
  // Read before the constructor's body changes TMPDIR, since member initialisers run first. It is
  // copied into a string because setenv may invalidate what getenv returned.
  std::optional<std::string> previous_ =
      std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
};

TEST(TestCaTest, PlacingRemovesTheFoldersOfProcessesThatAreGone) {
  // Declared first so that it is destroyed last: the CA placed below removes its own folder before
  // the scratch folder goes.
  const ScratchTmpdir tmpdir;
  ASSERT_FALSE(tmpdir.base.empty());
  const std::filesystem::path& base = tmpdir.base;

  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // create() and not shared(), which could return an instance inherited from the parent through
    // fork instead of placing a new one.
    auto ca = TestCa::create();
    const std::string folder = ca ? (*ca)->folder().string() : "";
    // If no CA was made, the folder is empty, zero bytes are written and the child still kills
    // itself; the parent then fails on the empty path. SIGKILL runs no destructor, so the CA
    // folder stays behind with its lock released by the kernel.
    if (::write(report[1], folder.data(), folder.size()) != static_cast<ssize_t>(folder.size())) ::_exit(1);
    ::raise(SIGKILL);
  }
  ::close(report[1]);
  // The parent closed its own write end above, so a child that dies without writing makes this
  // read return 0 instead of blocking.
  std::string killed(256, '\0');
  const ssize_t got = ::read(report[0], killed.data(), killed.size());
  ::close(report[0]);
  killed.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  int status = 0;
  // Once the child is reaped its descriptors are closed, so its lock is surely gone before the
  // next CA is placed.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ASSERT_FALSE(killed.empty()) << "the child made no CA";
  ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(killed) / "test-ca.pem"));

  // Makes a folder whose lock file exists but is held by nobody, which is how a dead process's
  // folder looks.
  const auto folder_with_lock = [&](const std::string& name, const char* lock = "lock") {
    std::filesystem::create_directory(base / name);
    std::ofstream(base / name / lock).flush();
    return base / name;
  };
  std::vector<std::pair<std::string, std::filesystem::path>> removed{{"the killed process's", killed}};
  removed.emplace_back("a dead process's with only lock.new",
                       folder_with_lock("halv-test-unren1", "lock.new"));
  std::vector<std::pair<std::string, std::filesystem::path>> kept;
  std::vector<int> held;
  // flock belongs to the open file description, so a lock held here also blocks a separate open of
  // the same file in this process. That lets the test itself play the live process.
  for (const auto& [what, name, lock] : {std::tuple{"a live process's", "halv-test-live01", "lock"},
                                         std::tuple{"a live process's about to rename its lock.new",
                                                    "halv-test-renam1", "lock.new"}}) {
    const auto live = folder_with_lock(name, lock);
    held.push_back(::open((live / lock).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(held.back(), 0);
    ASSERT_EQ(::flock(held.back(), LOCK_EX), 0);
    kept.emplace_back(what, live);
  }
  std::filesystem::create_directory(base / "halv-test-nolck1");
  kept.emplace_back("one without a lock file", base / "halv-test-nolck1");
  // The target has a free lock file too, so following the link would find what looks like a dead
  // folder.
  const auto target = folder_with_lock("elsewhere");
  std::filesystem::create_directory_symlink(target, base / "halv-test-link01");
  kept.emplace_back("a link", base / "halv-test-link01");
  kept.emplace_back("a link's target", target);
  // Seven characters follow the prefix here, where the other planted names have six, so the prefix
  // alone must not be enough to match.
  kept.emplace_back("one of another name", folder_with_lock("halv-test-longer1"));
  // Giving a folder to another user takes root, so this case is left out otherwise.
  if (::geteuid() == 0) {
    const auto foreign = folder_with_lock("halv-test-other1");
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    kept.emplace_back("another user's", foreign);
  }

  auto placed = TestCa::create();
  ASSERT_TRUE(placed) << placed.error();
  for (const auto& [what, folder] : removed)
    EXPECT_FALSE(std::filesystem::exists(folder)) << what << " folder is still there";
  EXPECT_TRUE(std::filesystem::exists((*placed)->cert_file()));
  EXPECT_EQ((*placed)->folder().parent_path(), base);
  // symlink_status looks at the link itself; a plain exists would follow it and test the target,
  // which has its own entry.
  for (const auto& [what, folder] : kept)
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(folder))) << what << " folder was removed";
  // Closed only after the checks, since closing releases the locks that mark these folders as
  // live.
  for (const int fd : held) ::close(fd);
}

// A mount namespace of this process's own, whose mounts reach no other process: as root, or in a
// user namespace of its own in which this user is root.
std::expected<void, std::string> private_mounts() {
  // Both ids are read before unshare: in a new user namespace without a mapping they would come
  // back as the overflow id.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWNS) != 0) {
    // Needs a process with a single thread, which a freshly forked child is.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return std::unexpected(
          std::string("no mount namespace can be made here, not even in a user namespace: ") +
          std::strerror(errno));
    // The order matters: an unprivileged process may write gid_map only after setgroups is denied.
    // A line such as "0 1000 1" maps one id, 0 inside to 1000 outside, so folders made by the
    // parent show as the child's own.
    for (const auto& [file, text] : {std::pair{"/proc/self/setgroups", std::string("deny")},
                                     std::pair{"/proc/self/uid_map", "0 " + std::to_string(uid) + " 1"},
                                     std::pair{"/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"}}) {
      std::ofstream(file) << text << std::flush;
    }
  }
  // The copied mounts can still share events with the originals, so without this a mount made here
  // could appear outside.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::unexpected(std::string("cannot make the mounts private: ") + std::strerror(errno));
  return {};
}

// Dead processes' CA folders, one with a tmpfs inside, one with a bind mount of a folder outside
// it: placing a CA keeps the file of each, and the folders that hold them. A child mounts them
// in a mount namespace of its own, places the CA there and says what it finds.
TEST(TestCaTest, PlacingLeavesWhatIsMountedInADeadFolder) {
  const ScratchTmpdir tmpdir;
  ASSERT_FALSE(tmpdir.base.empty());
  const std::filesystem::path& base = tmpdir.base;
  // Both folders have an unheld lock file and so look dead; what is mounted on mnt is the only
  // reason to keep them.
  for (const char* name : {"halv-test-tmpfs1", "halv-test-bound1"}) {
    std::filesystem::create_directories(base / name / "mnt");
    std::ofstream(base / name / "lock").flush();
  }
  std::filesystem::create_directory(base / "bind-source");
  std::ofstream(base / "bind-source" / "file") << "kept";
  const std::vector<std::filesystem::path> mounted{base / "halv-test-tmpfs1" / "mnt" / "file",
                                                   base / "halv-test-bound1" / "mnt" / "file"};

  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Every outcome becomes one string: "skip: " with a reason, an error, "kept", or "removed"
    // with the paths.
    const std::string answer = [&]() -> std::string {
      if (auto made = private_mounts(); !made) return "skip: " + made.error();
      // The tmpfs is mounted before its file is written, or the mount would hide the file. The
      // bind mount needs no write, as bind-source already holds a file of that name.
      if (::mount("halv-test", mounted[0].parent_path().c_str(), "tmpfs", 0, nullptr) != 0 ||
          !(std::ofstream(mounted[0]) << "kept" << std::flush) ||
          ::mount((base / "bind-source").c_str(), mounted[1].parent_path().c_str(), nullptr, MS_BIND,
                  nullptr) != 0)
        return std::string("cannot mount: ") + std::strerror(errno);
      // The new CA lives only until the end of this statement, so its own folder is gone again
      // before the files are looked up.
      if (auto placed = TestCa::create(); !placed) return "cannot place a CA: " + placed.error();
      std::string removed;
      std::error_code ec;
      // Checked in the child because the parent's namespace does not have these mounts.
      for (const auto& file : mounted)
        if (!std::filesystem::exists(file, ec)) removed += " " + file.string();
      return removed.empty() ? "kept" : "removed" + removed;
    }();
    // _exit skips the parent's inherited destructors, among them the one that deletes the scratch
    // folder. The child's mounts vanish with its namespace.
    const auto written = ::write(report[1], answer.data(), answer.size());
    ::_exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
  }
  ::close(report[1]);
  std::string answer;
  char chunk[256];
  // Reads to the end of the pipe before waiting for the child, since an answer may be longer than
  // one chunk and a full pipe would block the writer.
  for (ssize_t got; (got = ::read(report[0], chunk, sizeof chunk)) > 0;)
    answer.append(chunk, static_cast<std::size_t>(got));
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << answer;
  // "skip: " is six characters long, so the rest is the reason.
  if (answer.starts_with("skip: ")) GTEST_SKIP() << answer.substr(6);
  EXPECT_EQ(answer, "kept");
  // The bind source is an ordinary folder that both processes see: deleting through the mount
  // would have removed this very file.
  EXPECT_TRUE(std::filesystem::exists(base / "bind-source" / "file"))
      << "the file of the folder bound in a dead folder was removed";
}

}  // namespace
}  // namespace halvenrod::testsupport
