// The pull reader: syntax and typed-read messages with their exact positions, key paths,
// byte sources and the replay of buffered values.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "common/json/reader.hpp"
#include "common/json/record.hpp"
#include "common/json/writer.hpp"

namespace halvenrod::json {
namespace {

// Reads a whole document through a callback that hands out `chunk` bytes at a time, so
// that every token also straddles buffer refills.
Result<Value> parse_chunked(std::string_view doc, std::size_t chunk) {
  // The callback holds this counter by reference, so the source can be read only while this
  // function runs.
  std::size_t at = 0;
  auto src = callback_source([&](char* buf, std::size_t cap) -> std::expected<std::size_t, std::string> {
    // Once the document is used up the last term is 0, and a count of 0 is what signals the end of
    // input.
    const std::size_t n = std::min({chunk, cap, doc.size() - at});
    std::memcpy(buf, doc.data() + at, n);
    at += n;
    return n;
  });
  Reader r(*src);
  auto v = r.read_value();
  if (!v) return v;
  // read_value() stops at the end of the value; text after it, as in "[1] x", is found only by
  // finish().
  if (auto end = r.finish(); !end) return std::unexpected(end.error());
  return v;
}

// The expected text is the whole of text(): the key path and a colon where there is a path, then
// the message with its position.
struct SyntaxCase {
  std::string doc;
  std::string text;
};

TEST(JsonReaderSyntax, MessagesPathsAndPositions) {
  const std::vector<SyntaxCase> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"\n\n  x", "expected value at line 3 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},  // a byte-order mark is no white space
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "a: EOF while parsing a value at line 1 column 5"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"{\n  \"a\": [1,\n  2,]\n}", "a: trailing comma at line 3 column 5"},
      {R"({"a":[{"b":[1,}]})", "a[0].b[1]: expected value at line 1 column 15"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"[tru]", "[0]: expected ident at line 1 column 5"},
      // strings
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 7"},
      {R"("\u00")", "EOF while parsing a string at line 1 column 6"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},        // overlong '/'
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},    // encoded surrogate
      {"{\"k\xE2\x82\":1}", "invalid unicode code point at line 1 column 6"},  // truncated, in a key
      // numbers
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.a", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"[1e400]", "[0]: number out of range at line 1 column 6"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.doc);
    ASSERT_FALSE(v) << c.doc;
    EXPECT_EQ(v.error().text(), c.text) << c.doc;
    // The position is kept twice, in the message and in the line and column members, and the two
    // must agree.
    EXPECT_TRUE(v.error().message.ends_with(
        " at line " + std::to_string(v.error().line) + " column " + std::to_string(v.error().column)));
    // A byte source sees the same document a byte at a time and must agree exactly.
    auto chunked = parse_chunked(c.doc, 1);
    ASSERT_FALSE(chunked) << c.doc;
    EXPECT_EQ(chunked.error().text(), c.text) << "byte source: " << c.doc;
  }
}

TEST(JsonReaderSyntax, NestingLimit) {
  // 128 open containers are the most that is accepted; the 129th opening bracket fails at its own
  // column.
  const std::string ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse(ok));
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  auto v = parse(deep);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "recursion limit exceeded at line 1 column 129");

  // Skipping an unknown member obeys the same limit.
  const std::string doc = R"({"x":)" + std::string(128, '[') + std::string(128, ']') + "}";
  // The outer object counts as a level, so the last of the 128 brackets is the 129th container. It
  // stands at column 133, after the five bytes that open the object.
  Reader r(doc);
  ASSERT_TRUE(r.begin_object("a map"));
  ASSERT_TRUE(r.next_key());
  auto skipped = r.skip();
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error().text(), "x: recursion limit exceeded at line 1 column 133");
}

TEST(JsonReaderValues, NumbersStringsAndRepeatedKeys) {
  auto v = parse(R"( {"u": 18446744073709551615, "big": 18446744073709551616, "i": -9223372036854775808,
      "z": -0, "f": 1.5e-7, "tiny": 1e-400, "s": "\u00e9\ud83d\ude00\/\"\t", "k": 1, "k": [true, null]} )");
  ASSERT_TRUE(v) << v.error().text();
  // Both members named k are kept, which makes nine.
  ASSERT_EQ(v->members().size(), 9u);
  EXPECT_EQ(v->members()[0].second, Value::from_u64(18446744073709551615u));
  // One more than the largest unsigned 64-bit integer turns into a float instead of failing. 2 to
  // the power 64 has an exact double, so the comparison can be exact.
  EXPECT_EQ(v->members()[1].second, Value::from_f64(18446744073709551616.0));
  EXPECT_EQ(v->members()[2].second, Value::from_i64(INT64_MIN));
  EXPECT_EQ(v->members()[3].second.kind(), Value::Kind::Float);  // "-0" reads as the float -0.0
  EXPECT_TRUE(std::signbit(v->members()[3].second.f()));
  EXPECT_EQ(v->members()[4].second, Value::from_f64(1.5e-7));
  // A number too small for a double becomes zero without an error, whereas one too large, such as
  // 1e400, is refused.
  EXPECT_EQ(v->members()[5].second, Value::from_f64(0.0));
  EXPECT_EQ(v->members()[6].second.str(), "\xC3\xA9\xF0\x9F\x98\x80/\"\t");
  EXPECT_EQ(v->members()[7].first, "k");
  EXPECT_EQ(v->members()[8].first, "k");
  // With a repeated key, find() gives the last member, here the array and not the 1.
  EXPECT_EQ(*v->find("k"), Value::array({Value::from_bool(true), Value::null()}));
}

// Reads the whole document as one value with `read` and reports the error text.
template <class Read>
std::string typed_error(std::string_view doc, Read read) {
  // Does not call finish(), so text after the value would go unnoticed. Only the outcome is used,
  // which lets the reading callback return any Result type, Result<void> included.
  Reader r(doc);
  auto v = read(r);
  if (v) return "ok";
  return v.error().text();
}

TEST(JsonReaderTyped, FoundValuesAndExpectations) {
  auto u32 = [](Reader& r) { return r.read_u32(); };
  auto u8 = [](Reader& r) { return r.read_u8(); };
  auto u64 = [](Reader& r) { return r.read_u64(); };
  auto i32 = [](Reader& r) { return r.read_i32(); };
  auto str = [](Reader& r) { return r.read_string(); };
  auto boolean = [](Reader& r) { return r.read_bool(); };
  struct Case {
    std::string doc;
    std::function<std::string(std::string_view)> run;
    std::string text;
  };
  // The readers return different types; wrapping each in a function from document to text lets
  // them all sit in one table.
  auto with = [](auto read) { return [read](std::string_view d) { return typed_error(d, read); }; };
  // An integer outside the target's range is an invalid value, while a value of another kind is an
  // invalid type. 21.0 counts as floating point although it is whole, and so does -0. Floats are
  // printed from the parsed number, not from the source, so 1e2 shows as 100.0. Scalars are
  // reported at their last byte, but a sequence or map is reported before its bracket is consumed:
  // " [1]" gives column 1 and "{}" gives column 0.
  const std::vector<Case> cases = {
      {"4294967295", with(u32), "ok"},
      {"4294967296", with(u32), "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"-1", with(u32), "invalid value: integer `-1`, expected u32 at line 1 column 2"},
      {"21.0", with(u32), "invalid type: floating point `21.0`, expected u32 at line 1 column 4"},
      {"1e2", with(u32), "invalid type: floating point `100.0`, expected u32 at line 1 column 3"},
      {"1e100", with(u32), "invalid type: floating point `1e100`, expected u32 at line 1 column 5"},
      {"18446744073709551616", with(u64),
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
      {"-0", with(u64), "invalid type: floating point `-0.0`, expected u64 at line 1 column 2"},
      {"300", with(u8), "invalid value: integer `300`, expected u8 at line 1 column 3"},
      {"2147483648", with(i32), "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
      {"-2147483648", with(i32), "ok"},
      {R"("5")", with(u32), "invalid type: string \"5\", expected u32 at line 1 column 3"},
      {R"("a\"b\\c\n")", with(u32), R"(invalid type: string "a\"b\\c\n", expected u32 at line 1 column 11)"},
      {" [1]", with(u32), "invalid type: sequence, expected u32 at line 1 column 1"},
      {"{}", with(u32), "invalid type: map, expected u32 at line 1 column 0"},
      {"null", with(str), "invalid type: null, expected a string at line 1 column 4"},
      {"false", with(str), "invalid type: boolean `false`, expected a string at line 1 column 5"},
      {"-5", with(str), "invalid type: integer `-5`, expected a string at line 1 column 2"},
      {"null", with(boolean), "invalid type: null, expected a boolean at line 1 column 4"},
      {"x", with(boolean), "expected value at line 1 column 1"},
      {"", with(str), "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(c.doc), c.text) << c.doc;
}

TEST(JsonReaderTyped, FloatsAcceptIntegersAndKeepExactValues) {
  Reader r("[5, -3, 0.1, 2.2250738585072014e-308, 9007199254740993]");
  ASSERT_TRUE(r.begin_array("a sequence"));
  std::vector<double> got;
  for (;;) {
    auto more = r.next_element();
    ASSERT_TRUE(more);
    // The outer result tells of errors and the inner bool tells whether another element follows.
    // next_element() has to be called before each element, as it also deals with the comma and the
    // closing bracket.
    if (!*more) break;
    auto d = r.read_f64();
    ASSERT_TRUE(d) << d.error().text();
    got.push_back(*d);
  }
  // 9007199254740993 is 2 to the power 53 plus 1 and has no double of its own; it lies halfway
  // between two and rounds to the even one, 9007199254740992.
  EXPECT_EQ(got, (std::vector<double>{5.0, -3.0, 0.1, 2.2250738585072014e-308, 9007199254740992.0}));
}

TEST(JsonReaderPaths, KeysIndicesAndContainerErrors) {
  // libraries[3].name: the fourth library's name is not a string.
  const std::string doc = R"({"libraries":[{"name":"a"},{"name":"b"},{"x":{"deep":[1,{}]},"name":"c"},{"name":5}]})";
  Reader r(doc);
  // The callbacks have to consume the value of each key or element they are handed, by reading it
  // or by skipping it, before the reader can go on.
  auto result = read_map(r, [](std::string key, Reader& rr) -> Result<void> {
    if (key != "libraries") return rr.skip();
    return read_seq(rr, [](std::size_t, Reader& lib) -> Result<void> {
      return read_map(lib, [](std::string k, Reader& f) -> Result<void> {
        // The third library has an x member with containers of its own. Skipping it must leave the
        // path and the element count as they were, or the index 3 below would be wrong.
        if (k != "name") return f.skip();
        auto s = f.read_string();
        // The string result and the callback's Result<void> are different types, so only the error
        // can be passed on.
        if (!s) return std::unexpected(s.error());
        return {};
      });
    });
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().path, "libraries[3].name");
  EXPECT_EQ(result.error().text(), "libraries[3].name: invalid type: integer `5`, expected a string at line 1 column 82");

  // Array form at the top: "[1].versionInfo", and errors about the container name it.
  Reader a(R"([0, {"versionInfo": {"id": 1}}])");
  ASSERT_TRUE(a.begin_array("a sequence"));
  // This asserts only that no error occurred, not that an element is there.
  ASSERT_TRUE(a.next_element());
  EXPECT_EQ(a.path(), "[0]");
  ASSERT_TRUE(a.skip());
  ASSERT_TRUE(a.next_element());
  ASSERT_TRUE(a.begin_object("a map"));
  ASSERT_TRUE(a.next_key());
  EXPECT_EQ(a.path(), "[1]");  // the key joins the path once its value is read
  ASSERT_TRUE(a.begin_object("a map"));
  EXPECT_EQ(a.path(), "[1].versionInfo");
  ASSERT_TRUE(a.next_key());
  // duplicate_field() only builds an error from the current path and position; the reader is not
  // stopped by it and carries on with the skip below.
  EXPECT_EQ(a.duplicate_field("id").text(), "[1].versionInfo: duplicate field `id` at line 1 column 25");
  ASSERT_TRUE(a.skip());
  auto closed = a.next_key();
  // Success with nothing inside means that the object was closed, which is different from a failed
  // read.
  ASSERT_TRUE(closed && !*closed);
  // The position is now that of the closing brace, column 29, where a record reader would find a
  // field missing.
  EXPECT_EQ(a.missing_field("x").text(), "[1].versionInfo: missing field `x` at line 1 column 29");

  // An error inside a skipped value names the skipped member, not the positions inside it.
  auto skipped = typed_error(R"({"extra": [1, {"x": nul}]})", [](Reader& s) -> Result<void> {
    if (auto ok = s.begin_object("a map"); !ok) return ok;
    if (auto k = s.next_key(); !k) return std::unexpected(k.error());
    return s.skip();
  });
  // The fault lies at extra[1].x, yet the path stops at extra. The column is still the exact one,
  // 24, where the brace cuts off the word nul.
  EXPECT_EQ(skipped, "extra: expected ident at line 1 column 24");
}

TEST(JsonReaderPaths, EnumerationsAndCustomMessages) {
  const std::string_view sides[] = {"client", "server"};
  const std::string_view kinds[] = {"release", "snapshot", "old_beta", "old_alpha"};
  Reader r(R"({"side": "both"})");
  ASSERT_TRUE(r.begin_object("a map"));
  ASSERT_TRUE(r.next_key());
  auto s = r.read_string_view();
  ASSERT_TRUE(s);
  // The value has been read, but the path still ends in side, because a member stays on the path
  // until the reader moves on. This lets a caller read a string first and reject it afterwards
  // with the right path and column.
  EXPECT_EQ(r.unknown_variant(*s, sides).text(),
            "side: unknown variant `both`, expected `client` or `server` at line 1 column 15");
  // Two names are joined with "or"; a longer list is introduced by "one of". Case matters in the
  // lookup text shown here: the found name is quoted as it was given.
  EXPECT_EQ(r.unknown_variant("Release", kinds).message,
            "unknown variant `Release`, expected one of `release`, `snapshot`, `old_beta`, `old_alpha` at line 1 column 15");
  EXPECT_EQ(r.custom("input contains invalid characters").text(),
            "side: input contains invalid characters at line 1 column 15");
  // The value comes from the caller and not from the document, and 21.0 keeps its ".0" so that it
  // does not read like an integer.
  EXPECT_EQ(r.invalid_type_found(found::floating(21.0), "u32").message,
            "invalid type: floating point `21.0`, expected u32 at line 1 column 15");
}

TEST(JsonReaderReplay, BufferedValueWithBasePath) {
  const std::string doc = R"({"versionInfo": {"id": "1.21.1", "libraries": [{"name": 5}]}, "x": 1})";
  Reader r(doc);
  ASSERT_TRUE(r.begin_object("a map"));
  ASSERT_TRUE(r.next_key());
  auto held = r.read_value();
  ASSERT_TRUE(held);
  // Location and path must be taken now, before the reader moves past the member. Column 60 is the
  // brace that closes versionInfo.
  const Location at = r.location();
  EXPECT_EQ(at.column, 60u);
  const std::string base = r.path();
  EXPECT_EQ(base, "versionInfo");

  // The same reading code serves both replays, so the differences in the errors below come only
  // from how each Reader was set up.
  auto read_libraries = [](Reader& rr) -> Result<void> {
    return read_map(rr, [](std::string key, Reader& m) -> Result<void> {
      if (key != "libraries") return m.skip();
      return read_seq(m, [](std::size_t, Reader& lib) -> Result<void> {
        return read_map(lib, [](std::string, Reader& f) -> Result<void> {
          auto s = f.read_string();
          if (!s) return std::unexpected(s.error());
          return {};
        });
      });
    });
  };
  // Replays the buffered value as if it were still being read at that place. The keys met inside
  // are added to the base path, but the position stays the one passed in: the 5 itself stood at
  // column 57, and the error says 60.
  Reader again(*held, at, base);
  auto inner = read_libraries(again);
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error().text(),
            "versionInfo.libraries[0].name: invalid type: integer `5`, expected a string at line 1 column 60");

  // With false as the last argument the keys and indices inside the value are not added, so the
  // error names the base path alone.
  Reader whole(*held, at, base, false);
  auto flat = read_libraries(whole);
  ASSERT_FALSE(flat);
  EXPECT_EQ(flat.error().text(), "versionInfo: invalid type: integer `5`, expected a string at line 1 column 60");

  // Replay of a repeated key keeps both members, so duplicates are still seen.
  auto dup = parse(R"({"id": null, "id": "x"})");
  ASSERT_TRUE(dup);
  const Field fields[] = {{"id", Presence::Required}};
  Reader rd(*dup, Location{3, 7}, "[1]");
  // The first id is skipped by the callback, and the second is refused by its key.
  auto rec = read_record(rd, RecordSpec{"Thing", fields}, [](std::size_t, Reader& f) { return f.skip(); });
  ASSERT_FALSE(rec);
  EXPECT_EQ(rec.error().text(), "[1]: duplicate field `id` at line 3 column 7");
}

// ---- byte sources ----

struct TempFile {
  std::string path;
  explicit TempFile(std::string_view content) {
    char name[] = "/tmp/halv-json-XXXXXX";
    const int fd = mkstemp(name);
    // mkstemp() replaces the X characters in the array itself, so the name can be copied only
    // after the call.
    path = name;
    // Assertions that return early cannot be used in a constructor, hence the EXPECT form.
    EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
  }
  ~TempFile() { std::remove(path.c_str()); }
};

std::string read_file(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

TEST(JsonReaderSource, FileDescriptorMatchesMemory) {
  // The macro has to expand to a string literal, since the file name is joined to it by literal
  // concatenation.
  const std::string doc = read_file(HALV_TEST_DATA_DIR "/1.21.1.json");
  const TempFile file(doc);
  const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The descriptor is closed by the test itself, after finish() has done the last read.
  auto src = fd_source(fd);
  Reader r(*src);
  auto v = r.read_value();
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_TRUE(r.finish());
  ::close(fd);
  EXPECT_EQ(*v, *parse(doc));

  // Long strings and keys larger than the reader's buffer straddle refills intact.
  const std::string big(200000, 'k');
  // The value ends in the JSON escape \n, so the long string needs decoding as well as refilling,
  // and it comes out as the 200000 letters plus a newline.
  const std::string doc2 = "{\"" + big + "\": \"" + big + "\\n\"}";
  // 4093 is odd, so the chunks do not line up with buffers whose size is a power of two.
  auto chunked = parse_chunked(doc2, 4093);
  ASSERT_TRUE(chunked) << chunked.error().text();
  EXPECT_EQ(chunked->members()[0].first, big);
  EXPECT_EQ(chunked->members()[0].second.str(), big + "\n");

  // Keys held for the path survive refills of the buffer, escaped or not.
  const std::string padding(70000, ' ');
  const std::string doc3 = R"({"outer\u0041": {"plain": [)" + padding + R"(1, "x"]}})";
  // The padding is longer than either chunk size, so at least one refill comes between the two
  // keys and the faulty element. The small chunk also splits the keys themselves.
  for (std::size_t chunk : {std::size_t{7}, std::size_t{65536}}) {
    // Declared inside the loop, so that each chunk size starts from the beginning of the document.
    std::size_t at = 0;
    auto chunks = callback_source([&](char* buf, std::size_t cap) -> std::expected<std::size_t, std::string> {
      const std::size_t n = std::min({chunk, cap, doc3.size() - at});
      std::memcpy(buf, doc3.data() + at, n);
      at += n;
      return n;
    });
    Reader rr(*chunks);
    auto e = read_map(rr, [](std::string, Reader& m) {
      return read_map(m, [](std::string, Reader& l) {
        return read_seq(l, [](std::size_t, Reader& x) -> Result<void> {
          auto n = x.read_u32();
          if (!n) return std::unexpected(n.error());
          return {};
        });
      });
    });
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().path, "outerA.plain[1]") << chunk;
  }

  // A bad descriptor fails with the system's own text.
  auto bad = fd_source(-1);
  Reader rb(*bad);
  // Making the source did not fail; the bad descriptor shows up only at the first read.
  auto e = rb.read_value();
  ASSERT_FALSE(e);
  // The text and the number 9 are those of EBADF on Linux.
  EXPECT_EQ(e.error().message, "Bad file descriptor (os error 9)");
}

TEST(JsonReaderSource, FailingStreamKeepsItsMessageAndPath) {
  const std::string doc = R"({"libraries": [{"name": "a"}, {"name": "b"}]})";
  std::size_t at = 0;
  auto src = callback_source([&](char* buf, std::size_t cap) -> std::expected<std::size_t, std::string> {
    // Four calls of 10 bytes succeed and the fifth fails. The first 40 bytes end with the opening
    // quote of "b", so the reader is in the middle of that string.
    if (at >= 40) return std::unexpected("corrupt deflate stream");
    const std::size_t n = std::min<std::size_t>({10, cap, doc.size() - at});
    std::memcpy(buf, doc.data() + at, n);
    at += n;
    return n;
  });
  Reader r(*src);
  auto v = r.read_value();
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "corrupt deflate stream");
  EXPECT_EQ(v.error().line, 0u);
  EXPECT_EQ(v.error().path, "libraries[1].name");  // the failure struck inside "b"

  // A document that ends cleanly is not affected by a failure after it.
  std::size_t calls = 0;
  auto after = callback_source([&](char* buf, std::size_t) -> std::expected<std::size_t, std::string> {
    if (calls++ > 0) return std::unexpected("late failure");
    // The first call delivers the whole seven-byte document; any further call fails.
    std::memcpy(buf, "{\"a\":1}", 7);
    return 7;
  });
  Reader ra(*after);
  // Succeeds because the reader stops at the closing brace and does not ask the source for more.
  EXPECT_TRUE(ra.read_value());
  auto fin = ra.finish();
  ASSERT_FALSE(fin);  // finish() does look further, and reports what it met
  EXPECT_EQ(fin.error().message, "late failure");
}

}  // namespace
}  // namespace halvenrod::json
