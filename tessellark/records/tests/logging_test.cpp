/*
 * Checks the logging map in both directions and the place each fault is reported. Entries may be
 * objects or positional arrays, but the file inside them must be an object. The file combines its
 * own id with a download record whose members sit beside it, and this shows in the written order
 * and in the paths of some errors.
 */
#include "tessellark/records/logging.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace tessellark {
namespace {

using test::error_text;
namespace json = halvenrod::json;

json::Result<VersionLoggingMap> read(std::string_view text) { return test::read_text(text, deserialize_logging_map); }

TEST(Logging, ReadsEntriesAndWritesTheFixedOrder) {
  // The client gives no type, so the default is expected below. The server appears twice, first as
  // an array and then as an object, and the later one wins. Its type is also spelled as an object
  // with the variant as key and null as value, which is read like the plain string.
  auto map = read(R"({"client":{"argument":"-Dlog4j.configurationFile=${path}",
      "file":{"path":"x","url":"https://l/client-1.12.xml","id":"client-1.12.xml","size":888}},
      "server":["log4j2-xml","-Da",{"id":"s","url":"u"}],
      "server":{"type":{"log4j2-xml":null},"argument":"-Db","file":{"id":"s2","url":"u2"}}})");
  ASSERT_TRUE(map) << error_text(map);
  ASSERT_EQ(map->size(), 2u);
  const auto& client = map->at("client");
  EXPECT_EQ(client.type, VersionLoggingType::Log4j2Xml);
  EXPECT_EQ(client.file.id, "client-1.12.xml");
  EXPECT_EQ(client.file.download, (Download{"https://l/client-1.12.xml", 888u, std::nullopt}));
  EXPECT_EQ(map->at("server").argument, "-Db");

  // With a single entry, the exact text below cannot depend on the order in which the map yields
  // its entries.
  VersionLoggingMap one{{"client", client}};
  std::string out;
  json::Writer w(out);
  w.begin_object();
  serialize_logging_entry(w, one);
  w.end_object();
  EXPECT_EQ(out, R"({"logging":{"client":{"type":"log4j2-xml","argument":"-Dlog4j.configurationFile=${path}",)"
                 R"("file":{"id":"client-1.12.xml","url":"https://l/client-1.12.xml","size":888,"sha1":null}}}})");
  json::Reader r(out);
  // These two steps pass the opening brace and the logging key, leaving the reader on the map.
  ASSERT_TRUE(r.begin_object(""));
  ASSERT_TRUE(r.next_key());
  EXPECT_EQ(*deserialize_logging_map(r), one);
}

TEST(Logging, ReportsFaultsWhereTheyBelong) {
  struct Case {
    std::string_view input, expected;
  };
  // A bad download member inside file is noticed once the object closes: the size -1 is reported
  // at the brace in column 58, under c.file without the member's name. An empty array fails with
  // length 1 and not 0, since type has a default and argument is the first slot without one. The
  // default covers an absent type; an explicit null is refused.
  const Case cases[] = {
      {"null", "invalid type: null, expected a map at line 1 column 4"},
      {R"({"c":{}})", "c: missing field `argument` at line 1 column 7"},
      {R"({"c":{"argument":"a"}})", "c: missing field `file` at line 1 column 21"},
      {R"({"c":{"type":"LOG4J2-XML","argument":"a"}})",
       "c.type: unknown variant `LOG4J2-XML`, expected `log4j2-xml` at line 1 column 25"},
      {R"({"c":{"type":null,"argument":"a"}})", "c.type: expected value at line 1 column 13"},
      {R"({"c":["a",{"id":"i","url":"u"}]})", "c[0]: unknown variant `a`, expected `log4j2-xml` at line 1 column 9"},
      {R"({"c":[]})", "c: invalid length 1, expected struct VersionLogging with 3 elements at line 1 column 7"},
      {R"({"c":{"argument":"a","file":[]}})",
       "c.file: invalid type: sequence, expected struct VersionLoggingFile at line 1 column 28"},
      {R"({"c":{"argument":"a","file":{}}})", "c.file: missing field `id` at line 1 column 30"},
      {R"({"c":{"argument":"a","file":{"id":"i"}}})", "c.file: missing field `url` at line 1 column 38"},
      {R"({"c":{"argument":"a","file":{"id":"i","url":"u","size":-1}}})",
       "c.file: invalid value: integer `-1`, expected u32 at line 1 column 58"},
      {R"({"c":{"argument":"a","file":{"id":"i","id":"j"}}})", "c.file: duplicate field `id` at line 1 column 42"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(read(c.input)), c.expected) << c.input;
}

}  // namespace
}  // namespace tessellark
