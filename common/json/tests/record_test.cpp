// Declarative records: object and array forms, repeated, unknown and missing keys,
// lengths, and the helpers for maps, lists and optional values.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/json/record.hpp"

namespace halvenrod::json {
namespace {

// A two-field record like a Java version: an optional text, then a required u32.
struct JavaVersion {
  // Stays empty both for an explicit null and for an object without the key, so the two cases look
  // the same to the caller.
  std::optional<std::string> component;
  std::uint32_t major = 0;
};

// The order here is the contract: it gives the index passed to the field callback (0 for
// `component`, 1 for `majorVersion`) and the position of each value in the array form. Reordering
// the table means changing the index test in read_java too.
constexpr Field kJavaFields[] = {{"component", Presence::Optional}, {"majorVersion", Presence::Required}};

Result<JavaVersion> read_java(Reader& r, UnknownKeys unknown = UnknownKeys::Skip) {
  JavaVersion out;
  // The callback runs for a field that is present and must read its value from `f`. Presence,
  // duplicates, unknown keys and lengths are left to read_record, which is why none of them is
  // checked here.
  auto ok = read_record(r, RecordSpec{"VersionJavaVersion", kJavaFields, unknown}, [&](std::size_t i, Reader& f) -> Result<void> {
    // Index 0 is `component` and anything else is taken as `majorVersion`, so a third table entry
    // would need its own branch.
    if (i == 0) {
      return read_optional(f, out.component, [](Reader& v) { return v.read_string(); });
    }
    auto m = f.read_u32();
    // The error goes up without a field name; read_record puts the path in front, as in
    // "majorVersion: invalid value: ...".
    if (!m) return std::unexpected(m.error());
    out.major = *m;
    return {};
  });
  // A failure can come after some fields were filled, so the partly built `out` is dropped and
  // just the error is returned.
  if (!ok) return std::unexpected(ok.error());
  return out;
}

// Folds success into the text "ok", so one table can hold accepted and refused documents alike.
std::string java_error(std::string_view doc, UnknownKeys unknown = UnknownKeys::Skip) {
  auto v = read_document<JavaVersion>(doc, [&](Reader& r) { return read_java(r, unknown); });
  return v ? "ok" : v.error().text();
}

TEST(JsonRecord, ObjectAndArrayForms) {
  // The unknown key comes first and holds nested containers, so skipping has to consume the whole
  // value before `majorVersion` can be found. The known keys are in reverse of table order, which
  // the object form allows.
  auto obj = read_document<JavaVersion>(R"({"extra": {"a": [1, {"b": null}]}, "majorVersion": 21, "component": "java-runtime-delta"})",
                                        [](Reader& r) { return read_java(r); });
  ASSERT_TRUE(obj) << obj.error().text();
  EXPECT_EQ(obj->component, "java-runtime-delta");
  EXPECT_EQ(obj->major, 21u);

  auto arr = read_document<JavaVersion>(R"([null, 8])", [](Reader& r) { return read_java(r); });
  ASSERT_TRUE(arr) << arr.error().text();
  EXPECT_FALSE(arr->component);
  EXPECT_EQ(arr->major, 8u);
}

// Columns count from 1 and name the last character consumed. In the first duplicate case the
// second `component` key fills columns 21 to 31, so the error falls on its closing quote, before
// its value is read. The first value there is null, which shows that a key counts as seen even
// when it leaves the field empty. A missing field is reported at the closing brace, column 18 for
// `{"component": "x"}`.
TEST(JsonRecord, Failures) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"majorVersion": 8, "MajorVersion": 9})", "ok"},  // keys are case-sensitive; others are skipped
      {R"({"component": null, "component": "x", "majorVersion": 8})",
       "duplicate field `component` at line 1 column 31"},
      {R"({"majorVersion": 8, "majorVersion": 8})", "duplicate field `majorVersion` at line 1 column 34"},
      {R"({"component": "x"})", "missing field `majorVersion` at line 1 column 18"},
      {R"({"majorVersion": 4294967296})", "majorVersion: invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
      {R"({"majorVersion": 21.5})", "majorVersion: invalid type: floating point `21.5`, expected u32 at line 1 column 21"},
      {R"({"majorVersion": 8, "x": [1,]})", "x: expected value at line 1 column 29"},  // skipped values must be valid
      {"[]", "invalid length 0, expected struct VersionJavaVersion with 2 elements at line 1 column 2"},
      {R"(["jre-legacy"])", "invalid length 1, expected struct VersionJavaVersion with 2 elements at line 1 column 14"},
      {"[8]", "[0]: invalid type: integer `8`, expected a string at line 1 column 2"},
      {R"(["a", 8, 1])", "trailing characters at line 1 column 10"},
      {R"(["a", 8,])", "trailing comma at line 1 column 9"},
      {R"(["a", 8)", "EOF while parsing a list at line 1 column 7"},
      {R"("jre")", "invalid type: string \"jre\", expected struct VersionJavaVersion at line 1 column 5"},
      {"null", "invalid type: null, expected struct VersionJavaVersion at line 1 column 4"},
      {R"({"majorVersion": 8} {)", "trailing characters at line 1 column 21"},
  };
  for (const auto& [doc, text] : cases) EXPECT_EQ(java_error(doc), text) << doc;

  // With Deny the error comes at the closing quote of the key, column 28, and the value is not
  // reached. The same document would pass under the default Skip.
  EXPECT_EQ(java_error(R"({"majorVersion": 8, "vendor": "x"})", UnknownKeys::Deny),
            "unknown field `vendor`, expected `component` or `majorVersion` at line 1 column 28");
}

// Defaulted fields may be left off the end of the array form; a required field after them
// still fails with its own position.
TEST(JsonRecord, ArrayFormWithDefaultedFields) {
  // A defaulted field sits between two required ones, so a short array shows whether the error
  // names the first absent position or the first absent required one.
  constexpr Field fields[] = {{"name", Presence::Required},
                              {"downloads", Presence::Defaulted},
                              {"natives", Presence::Required},
                              {"extra", Presence::Defaulted}};
  // Answers the indexes of the fields read, in order, or the error text. It calls read_record
  // directly, so the trailing characters error below comes from the record's own length check and
  // not from the end of a document.
  auto run = [&](std::string_view doc) -> std::string {
    std::vector<std::size_t> read;
    Reader r(doc);
    auto ok = read_record(r, RecordSpec{"Library", fields}, [&](std::size_t i, Reader& f) {
      read.push_back(i);
      // The value still has to be consumed, or the reader would not stand at the next separator.
      return f.skip();
    });
    if (!ok) return ok.error().text();
    std::string out;
    for (auto i : read) out += std::to_string(i);
    return out;
  };
  EXPECT_EQ(run(R"(["a", {}, "n"])"), "012");
  EXPECT_EQ(run(R"(["a", {}, "n", 1])"), "0123");
  // Index 1 is defaulted and passed over; index 2 is required, so the reported length is 2
  // although the array holds one element.
  EXPECT_EQ(run(R"(["a"])"), "invalid length 2, expected struct Library with 4 elements at line 1 column 5");
  EXPECT_EQ(run(R"([])"), "invalid length 0, expected struct Library with 4 elements at line 1 column 2");
  EXPECT_EQ(run(R"(["a", {}, "n", 1, 2])"), "trailing characters at line 1 column 19");
  // Missing required keys are reported in declaration order, after the whole object.
  EXPECT_EQ(run(R"({"extra": 1, "downloads": {}})"), "missing field `name` at line 1 column 29");
  EXPECT_EQ(run(R"({"natives": 1})"), "missing field `name` at line 1 column 14");

  // Records that carry a download's keys in their own object have no array form.
  Reader r("[]");
  // The last argument turns the array form off. The error is then a type error at column 0, before
  // the bracket is consumed, instead of the length error that "[]" gives above.
  auto no_array = read_record(r, RecordSpec{"VersionLibraryDownload", fields, UnknownKeys::Skip, false},
                              [](std::size_t, Reader& f) { return f.skip(); });
  ASSERT_FALSE(no_array);
  EXPECT_EQ(no_array.error().text(), "invalid type: sequence, expected struct VersionLibraryDownload at line 1 column 0");
  // A count of 1 takes the singular "element".
  EXPECT_EQ(struct_length_expectation("JvmManifest", 1), "struct JvmManifest with 1 element");
}

TEST(JsonRecord, MapsListsAndPaths) {
  // A repeated map key reaches the caller twice, in input order; errors in an element name it.
  std::vector<std::string> keys;
  Reader r(R"({"objects": {"a/b.png": [1, 2], "a/b.png": [3], "c": [4, "x"]}})");
  auto ok = read_map(r, [&](std::string key, Reader& top) -> Result<void> {
    EXPECT_EQ(key, "objects");
    return read_map(top, [&](std::string name, Reader& m) -> Result<void> {
      // Recorded before the value is read, so "c" is in the list although its second element
      // fails.
      keys.push_back(name);
      return read_seq(m, [](std::size_t, Reader& e) -> Result<void> {
        auto v = e.read_u32();
        // The innermost reader knows no path. Each enclosing level adds its part on the way out:
        // the index `[1]`, then `c`, then `objects`.
        if (!v) return std::unexpected(v.error());
        return {};
      });
    });
  });
  ASSERT_FALSE(ok);
  EXPECT_EQ(keys, (std::vector<std::string>{"a/b.png", "a/b.png", "c"}));
  EXPECT_EQ(ok.error().text(), "objects.c[1]: invalid type: string \"x\", expected u32 at line 1 column 60");

  // A null is not taken as an empty list: read_seq refuses it, and the map adds the key to the
  // error.
  Reader n(R"({"libraries": null})");
  auto seq = read_map(n, [](std::string, Reader& m) {
    return read_seq(m, [](std::size_t, Reader& e) { return e.skip(); });
  });
  ASSERT_FALSE(seq);
  EXPECT_EQ(seq.error().text(), "libraries: invalid type: null, expected a sequence at line 1 column 18");
}

}  // namespace
}  // namespace halvenrod::json
