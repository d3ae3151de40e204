/*
 * Tests how the client mappings are fetched: which task arguments are accepted, what the version
 * document must hold, when a request is retried or sent to a second host, and which bodies are
 * kept. The MojmapsTest fixture prepares a fresh folder, a valid version document and a local
 * mirror that answers for both hosts, told apart by their Host header. Its callbacks record pauses
 * and printed lines instead of sleeping or printing. A test changes the document or the mirror's
 * replies first, then calls download_mojmaps() and compares the error text, the requests and the
 * files on disk.
 */
#include "core/mojmaps/mojmaps.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/crypto/digest.hpp"
#include "core/fixtures/fresh_folder.hpp"
#include "core/http_fetch/http_fetch.hpp"
#include "tessellark/testing/game_mirror.hpp"

namespace halvenrod::core {
namespace {

namespace fs = std::filesystem;
namespace tt = tessellark::testing;
using namespace std::chrono_literals;

// The served body, 40 bytes long. The expected size and SHA-1 are computed from it, so the text
// can change without touching the tests.
const std::string kBody = "client mappings\nnet.minecraft.Foo -> a:\n";

// Values are raw JSON text: strings carry their own quotes, which lets a test put in a number such
// as 1.5 just as easily. An empty field leaves its key out of the document.
struct Doc {
  std::string id = "\"1.21.1\"";
  std::string sha1;
  std::string size;
  std::string url;
};

std::string document(const Doc& d) {
  std::string mappings;
  auto add = [&mappings](std::string_view key, const std::string& value) {
    if (value.empty()) return;
    if (!mappings.empty()) mappings += ',';
    mappings += fmt::format("\"{}\":{}", key, value);
  };
  add("sha1", d.sha1);
  add("size", d.size);
  add("url", d.url);
  // Doubled braces print a single one, so the six after the last placeholder close three objects.
  // With only the size set to 0 the result is
  // {"id":"1.21.1","downloads":{"client_mappings":{"size":0}}}.
  return fmt::format(R"({{"id":{},"downloads":{{"client_mappings":{{{}}}}}}})", d.id, mappings);
}

// Used for the document's URL, the mirror's handler and the request lookup alike, so the three
// cannot drift apart.
std::string object_path(std::string_view sha1) { return fmt::format("/v1/objects/{}/client.txt", sha1); }

class MojmapsTest : public ::testing::Test {
 protected:
  // The skip and a failed ASSERT both return from here and keep the test body from running, so a
  // body can use mirror without a null check.
  void SetUp() override {
#ifndef HALV_TEST_HOOKS
    GTEST_SKIP() << "needs the test hooks to trust the test CA";
#endif
    ASSERT_TRUE(folder.created());
    auto started = tt::GameMirror::start();
    ASSERT_TRUE(started) << started.error();
    mirror = std::move(*started);
    // The dot-dot test passes libraries to fs::canonical(), which throws for a path that does not
    // exist.
    fs::create_directories(runtime / "libraries");
    // Recording the pauses keeps the retry tests fast and lets them compare the exact waiting
    // times.
    options.pause = [this](std::chrono::milliseconds pause) { pauses.push_back(pause); };
    options.print_line = [this](std::string_view line) { printed += line; };
    write_doc(object_doc());
  }

  Doc object_doc() const {
    return Doc{.sha1 = fmt::format("\"{}\"", sha1), .size = std::to_string(kBody.size()),
               .url = fmt::format("\"https://piston-data.mojang.com{}\"", object_path(sha1))};
  }
  void write_doc(const Doc& d) {
    fixtures::write_bytes(runtime / "versions" / "1.21.1" / "1.21.1.json", document(d));
  }
  // An empty output stands for out, because a default argument cannot name a non-static member.
  std::vector<std::string> args(std::string output = "") const {
    if (output.empty()) output = out.string();
    return {"--task", "DOWNLOAD_MOJMAPS", "--version", "1.21.1", "--side", "client", "--output", output};
  }
  // Hosts of the requests that reached the mirror for the object path, in order.
  std::vector<std::string> hosts() const {
    std::vector<std::string> out_hosts;
    for (const auto& r : mirror->server().requests_for(object_path(sha1))) {
      out_hosts.emplace_back(r.header("Host").value_or(""));
    }
    return out_hosts;
  }

  // Members are initialised in the order of declaration: runtime is built from folder and out from
  // runtime, so these three must stay in this order.
  fixtures::FreshFolder folder{"mojmaps"};
  fs::path runtime = folder.path() / "runtime";
  fs::path out = runtime / "libraries/net/minecraft/client/1.21.1/client-1.21.1-mappings.txt";
  std::string sha1 = crypto::sha1_hex(kBody);
  std::unique_ptr<tt::GameMirror> mirror;
  MojmapsOptions options;
  std::vector<std::chrono::milliseconds> pauses;
  std::string printed;
};

TEST_F(MojmapsTest, OtherProcessorsAndMalformedTasks) {
  using Args = std::vector<std::string>;
  // A task meant for another processor is no error: the call succeeds with false. The same holds
  // when --task is absent or has no value.
  for (const Args& other : {Args{}, Args{"--task"}, Args{"--task", "EXTRACT_FILES", "--output", out.string()},
                            Args{"--version", "1.21.1", "--output", out.string()}}) {
    auto done = download_mojmaps(other, runtime, options);
    ASSERT_TRUE(done);
    EXPECT_FALSE(*done);
  }
  struct Case {
    Args arguments;
    const char* message;
  };
  const std::string o = out.string();
  // Here the task name matches, so every flaw is an error. The path rows show that lying in
  // runtime is not enough: server/x.txt is under libraries, and evil.txt, four levels up from
  // client, ends in runtime itself, yet both are refused.
  const Case cases[] = {
      {{"--task", "DOWNLOAD_MOJMAPS", "--version", "1.21.2", "--side", "client", "--output", o}, "Unexpected mappings task"},
      {{"--task", "DOWNLOAD_MOJMAPS", "--version", "1.21.1", "--output", o}, "Unexpected mappings task"},
      {{"--task", "DOWNLOAD_MOJMAPS", "--version", "1.21.1", "--side", "server", "--output", o}, "Unexpected mappings task"},
      {{"--task", "DOWNLOAD_MOJMAPS", "--version", "1.21.1", "--side", "client", "--output"}, "Missing mappings output"},
      {args((runtime / "libraries/net/minecraft/server/x.txt").string()), "Mappings output outside runtime"},
      {args((runtime / "libraries/net/minecraft/client/../../../../evil.txt").string()), "Mappings output outside runtime"},
      {args("/tmp/client.txt"), "Mappings output outside runtime"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto done = download_mojmaps(c.arguments, runtime, options);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().error.message, c.message);
    EXPECT_EQ(done.error().error.kind, platform::ErrorKind::InvalidArgument);
  }
  // Nothing above may reach the network: arguments are judged before the first request.
  EXPECT_EQ(mirror->request_count(), 0u);
}

TEST_F(MojmapsTest, OutputWithDotDotThatStaysBelowTheRootPasses) {
  // Going into a and back out cancels, so the path is judged by where it ends and not by whether
  // it contains dot-dot. The folder a is not created for this.
  auto path = mojmaps_output_path(runtime, (runtime / "libraries/net/minecraft/client/a/../1.21.1/m.txt").string());
  ASSERT_TRUE(path) << path.error().message;
  // The expected root is made canonical too, so the comparison still holds if the temporary folder
  // is reached through a symbolic link.
  EXPECT_EQ(*path, fs::canonical(runtime / "libraries") / "net/minecraft/client/1.21.1/m.txt");
}

TEST_F(MojmapsTest, VersionDocumentChecks) {
  struct Case {
    const char* name;
    std::function<void(Doc&)> change;
    const char* message;
  };
  // Each row breaks one field of a valid document. For the digest, 39 digits is an odd count and
  // fails as hex, while 42 digits form 21 whole bytes and fail only on length, as a SHA-1 has 20.
  // The size 67108865 is 64 * 1024 * 1024 + 1, the first value above the limit.
  const Case cases[] = {
      {"other id", [](Doc& d) { d.id = "\"1.21\""; }, "Unexpected Minecraft metadata"},
      {"no sha1", [](Doc& d) { d.sha1.clear(); }, "Missing mappings SHA-1"},
      {"sha1 not hex", [](Doc& d) { d.sha1 = "\"zz\""; }, "Invalid mappings SHA-1"},
      {"39 digits", [](Doc& d) { d.sha1 = "\"" + std::string(39, 'a') + "\""; }, "Invalid mappings SHA-1"},
      {"42 digits", [](Doc& d) { d.sha1 = "\"" + std::string(42, 'a') + "\""; }, "Invalid mappings SHA-1 length"},
      {"size 0", [](Doc& d) { d.size = "0"; }, "Invalid mappings size"},
      {"size over 64 MiB", [](Doc& d) { d.size = "67108865"; }, "Invalid mappings size"},
      {"size 1.5", [](Doc& d) { d.size = "1.5"; }, "Invalid mappings size"},
      {"no size", [](Doc& d) { d.size.clear(); }, "Invalid mappings size"},
      {"no url", [](Doc& d) { d.url.clear(); }, "Missing mappings URL"},
      {"url unparsable", [](Doc& d) { d.url = "\"https://\""; }, "Invalid mappings URL"},
      {"http", [](Doc& d) { d.url = "\"http://piston-data.mojang.com/a\""; }, "Unexpected mappings source"},
      {"other host", [](Doc& d) { d.url = "\"https://example.com/a\""; }, "Unexpected mappings source"},
      {"port", [](Doc& d) { d.url = "\"https://piston-data.mojang.com:8443/a\""; }, "Unexpected mappings source"},
      {"user", [](Doc& d) { d.url = "\"https://u:p@piston-data.mojang.com/a\""; }, "Unexpected mappings source"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from the valid document again, so a change from an earlier row cannot hide the one
    // under test.
    Doc d = object_doc();
    c.change(d);
    write_doc(d);
    auto done = download_mojmaps(args(), runtime, options);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().error.message, c.message);
  }
  // A version document that does not exist is reported by its error kind, apart from the content
  // errors above.
  fs::remove(runtime / "versions" / "1.21.1" / "1.21.1.json");
  auto missing = download_mojmaps(args(), runtime, options);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().error.kind, platform::ErrorKind::NotFound);
  EXPECT_EQ(mirror->request_count(), 0u);
}

TEST_F(MojmapsTest, NotFoundGoesStraightToTheLauncherHost) {
  // Both hosts end at this handler, and the Host header decides: the launcher host has the file,
  // any other host answers 404.
  mirror->server().on("GET", object_path(sha1), [this](const testsupport::RecordedRequest& r) {
    if (r.header("Host") == "launcher.mojang.com") return testsupport::Reply::text(200, kBody);
    return testsupport::Reply{.status = 404};
  });
  auto done = download_mojmaps(args(), runtime, options);
  ASSERT_TRUE(done) << done.error().error.message;
  EXPECT_TRUE(*done);
  EXPECT_EQ(hosts(), (std::vector<std::string>{"piston-data.mojang.com", "launcher.mojang.com"}));
  // A 404 moves on to the other host at once; waiting is kept for answers such as 503 that may
  // change.
  EXPECT_TRUE(pauses.empty());
  EXPECT_EQ(fixtures::read_bytes(out), kBody);
  // replace_extension() changes the path it is called on, hence the copy of out. No pending file
  // may remain beside the finished one.
  EXPECT_FALSE(fs::exists(fs::path(out).replace_extension("verified-pending")));
  EXPECT_EQ(printed, fmt::format("HALVENROD_VERIFIED_MOJMAPS bytes={} sha1={}\n", kBody.size(), sha1));
}

TEST_F(MojmapsTest, RetriesAndTheirEnd) {
  struct Case {
    const char* name;
    bool object_url;                   // a fallback exists
    std::vector<int> primary;          // statuses of the data host, in turn
    std::vector<std::string> hosts;    // requests made
    std::vector<std::chrono::milliseconds> pauses;
    std::string error;                 // empty: success
  };
  const std::string data = "piston-data.mojang.com", launcher = "launcher.mojang.com";
  // A run makes at most three tries, with pauses of 350 ms and then 700 ms. If a fallback exists,
  // the third try goes to it, so the first row asks the data host twice and the launcher host
  // once. In the last row the fallback's 500 ends the run without another pause, and the error
  // names that status, not the earlier 403.
  const Case cases[] = {
      {"503 twice, then the fallback", true, {503, 503}, {data, data, launcher}, {350ms, 700ms}, ""},
      {"503 on every try without a fallback", false, {503}, {data, data, data}, {350ms, 700ms},
       "Minecraft mappings HTTP 503"},
      {"404 without a fallback", false, {404}, {data}, {}, "Minecraft mappings HTTP 404"},
      {"502 then 200", false, {502, 200}, {data, data}, {350ms}, ""},
      {"403 with a fallback that fails too", true, {403}, {data, launcher}, {}, "Minecraft mappings HTTP 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows share paths, so requests left from an earlier row would be counted again in this one.
    mirror->server().clear_requests();
    pauses.clear();
    // A row that succeeded leaves its file behind, which would break the check that a failing row
    // writes none.
    fs::remove(out);
    Doc d = object_doc();
    // Another path on the data host: no fallback.
    const std::string path = c.object_url ? object_path(sha1) : "/v1/objects/" + sha1 + "/client-copy.txt";
    d.url = "\"https://piston-data.mojang.com" + path + "\"";
    write_doc(d);
    // Starts at 0 for each row. The handler reaches the counter through a shared pointer because a
    // non-mutable lambda cannot change its captured copies.
    auto served = std::make_shared<std::size_t>(0);
    const std::vector<int> primary = c.primary;
    mirror->server().on("GET", path, [served, primary, c](const testsupport::RecordedRequest& r) {
      if (r.header("Host") == "launcher.mojang.com") {
        return c.error.empty() ? testsupport::Reply::text(200, kBody) : testsupport::Reply{.status = 500};
      }
      // The last status repeats once the list is used up: {503} answers 503 to all three tries,
      // while {502, 200} answers 502 and then 200.
      const int status = primary[std::min(*served, primary.size() - 1)];
      ++*served;
      return status == 200 ? testsupport::Reply::text(200, kBody) : testsupport::Reply{.status = status};
    });
    auto done = download_mojmaps(args(), runtime, options);
    std::vector<std::string> seen;
    for (const auto& r : mirror->server().requests_for(path)) seen.emplace_back(r.header("Host").value_or(""));
    EXPECT_EQ(seen, c.hosts);
    EXPECT_EQ(pauses, c.pauses);
    if (c.error.empty()) {
      ASSERT_TRUE(done) << done.error().error.message;
      EXPECT_EQ(fixtures::read_bytes(out), kBody);
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().error.message, c.error);
      // Besides the message, the failure must carry a MojmapsError as its cause, so callers can
      // tell it from other errors by type.
      ASSERT_TRUE(done.error().cause);
      EXPECT_TRUE(std::holds_alternative<MojmapsError>(*done.error().cause));
      EXPECT_FALSE(fs::exists(out));
    }
  }
}

TEST_F(MojmapsTest, BodiesThatAreNotTheDocumentsFile) {
  struct Case {
    const char* name;
    std::string body;
    std::string sha1_text;
  };
  // The first two rows differ from the document in size, 41 and 39 bytes against 40. The third has
  // the right size, so only the digest can expose it.
  const Case cases[] = {
      {"one byte more", kBody + "x", sha1},
      {"one byte less", kBody.substr(1), sha1},
      {"other content", std::string(kBody.size(), 'z'), sha1},
      // Upper-case digits pass the document checks but never equal the computed digest.
      {"upper-case digest", kBody, [this] {
         std::string upper = sha1;
         for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         return upper;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Doc d = object_doc();
    // Only the digest field changes. The URL keeps the lower-case digest, so the mirror still
    // serves the body and the failure comes from the comparison.
    d.sha1 = "\"" + c.sha1_text + "\"";
    write_doc(d);
    mirror->server().on("GET", object_path(sha1), testsupport::Reply::text(200, c.body));
    auto done = download_mojmaps(args(), runtime, options);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().error.message, "Minecraft mappings failed integrity verification");
    EXPECT_FALSE(fs::exists(out));
    // The line that announces verified mappings must not appear for a rejected body.
    EXPECT_TRUE(printed.empty());
  }
}

TEST(MojmapsSource, FallbackOnlyForTheExactObjectUrl) {
  const std::string sha1(40, 'a');
  // Gives the fallback's address, or "none" when the URL has no fallback.
  auto fallback_of = [&](std::string_view text, std::string_view digest) {
    auto parsed = url::parse(text);
    EXPECT_TRUE(parsed);
    auto fallback = is_mojmaps_source(*parsed, digest);
    return fallback ? fallback->href() : std::string("none");
  };
  const std::string object = "https://piston-data.mojang.com/v1/objects/" + sha1 + "/client.txt";
  EXPECT_EQ(fallback_of(object, sha1), "https://launcher.mojang.com/v1/objects/" + sha1 + "/client.txt");
  // A query, a fragment, another file name or a digest that differs from the one in the path each
  // rule the fallback out. The launcher host's own URL has none either, so a fallback never leads
  // to a further one.
  EXPECT_EQ(fallback_of(object + "?x=1", sha1), "none");
  EXPECT_EQ(fallback_of(object + "#f", sha1), "none");
  EXPECT_EQ(fallback_of("https://piston-data.mojang.com/v1/objects/" + sha1 + "/server.txt", sha1), "none");
  EXPECT_EQ(fallback_of(object, std::string(39, 'a')), "none");
  EXPECT_EQ(fallback_of("https://launcher.mojang.com/v1/objects/" + sha1 + "/client.txt", sha1), "none");
}

}  // namespace
}  // namespace halvenrod::core
