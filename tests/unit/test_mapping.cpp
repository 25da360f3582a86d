/*
 * Tests the mapping loader. load_mapping_text reads a JSON object whose names and values are each
 * one character into entries sorted by source. It refuses broken JSON, empty or multi-character
 * members, duplicate targets, a wrong count and overlapping source and target sets, each with its
 * own message. The helpers build texts in the shipped one-member-per-line layout, so each case
 * varies only its members and the expected count. error_of folds success and failure into one
 * string so either can be compared with a single EXPECT_EQ.
 */
#include "remap/mapping.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"

namespace vemo {
namespace {

std::string member(std::uint32_t source, std::uint32_t target) {
  std::string out = "  \"";
  utf8_append(out, source);
  out += "\": \"";
  utf8_append(out, target);
  out += "\"";
  return out;
}

// A mapping text in the shipped layout: one member per line, unsorted as given.
std::string mapping_text(const std::vector<std::string>& members) {
  std::string out = "{\n";
  for (std::size_t i = 0; i < members.size(); ++i) {
    out += members[i];
    // Every member but the last gets a comma, since JSON refuses a trailing comma; three members
    // end in ",\n", ",\n" and "\n".
    out += i + 1 < members.size() ? ",\n" : "\n";
  }
  return out + "}\n";
}

// `count` valid members: sources from U+4E00 upwards, targets from U+7000 upwards, written in
// descending source order so that the loader has to sort them.
std::vector<std::string> valid_members(std::size_t count) {
  std::vector<std::string> out;
  // The post-decrement test runs i from count - 1 down to 0 without wrapping the unsigned index,
  // and gives an empty vector for count 0.
  for (std::size_t i = count; i-- > 0;) {
    out.push_back(
        member(0x4E00 + static_cast<std::uint32_t>(i), 0x7000 + static_cast<std::uint32_t>(i)));
  }
  return out;
}

// A success becomes "<loaded N entries>" and a failure becomes its message, so both outcomes
// compare as plain strings.
std::string error_of(std::string_view json, std::size_t expected_count) {
  const auto r = load_mapping_text(json, expected_count);
  if (r.has_value()) return "<loaded " + std::to_string(r->size()) + " entries>";
  return r.error().message;
}

TEST(EmbeddedMapping, LoadsTheShippedTable) {
  // Pins the byte length of the embedded text, so any edit to the shipped table fails here first.
  EXPECT_EQ(embedded_mapping_text().size(), 47682u);
  const auto mapping = load_embedded_mapping();
  ASSERT_TRUE(mapping.has_value()) << mapping.error().message;
  ASSERT_EQ(mapping->size(), kMappingCount);
  const auto expect_entry = [&](std::size_t index, std::uint32_t source, std::uint32_t target) {
    EXPECT_EQ((*mapping)[index].source, source) << "entry " << index;
    EXPECT_EQ((*mapping)[index].target, target) << "entry " << index;
  };
  // Punctuation below the CJK block sorts ahead of it, so these two take the first indexes.
  expect_entry(0, 0x00B7, 0x30FB);
  expect_entry(1, 0x2014, 0x2015);
  expect_entry(2, 0x4E0F, 0x7515);
  expect_entry(kMappingCount - 1, 0x9FA2, 0x69ED);
  // Strictly ascending also proves that no source occurs twice.
  for (std::size_t i = 1; i < mapping->size(); ++i) {
    ASSERT_LT((*mapping)[i - 1].source, (*mapping)[i].source) << "ascending at " << i;
  }
}

TEST(LoadMappingText, SortsBySourceAndKeepsPairs) {
  const auto r = load_mapping_text(mapping_text({member(0x8FD9, 0x9019), member(0x00B7, 0x30FB),
                                                 member(0x2014, 0x2015), member(0x4F60, 0x51DC)}),
                                   4);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  ASSERT_EQ(r->size(), 4u);
  const std::uint32_t expected[][2] = {
      {0x00B7, 0x30FB}, {0x2014, 0x2015}, {0x4F60, 0x51DC}, {0x8FD9, 0x9019}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*r)[i].source, expected[i][0]);
    EXPECT_EQ((*r)[i].target, expected[i][1]);
  }
}

TEST(LoadMappingText, EscapedNameIsTheSameKeyAsTheCharacter) {
  // Both names are U+8FD9; the later value wins and the member counts once.
  const auto r = load_mapping_text("{\"\\u8fd9\": \"\\u9019\", \"\u8FD9\": \"\u9034\"}", 1);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].source, 0x8FD9u);
  EXPECT_EQ((*r)[0].target, 0x9034u);
}

TEST(LoadMappingText, SurrogatePairEscapeGivesOneScalar) {
  // The escape pair combines as 0x10000 + ((0xD840 - 0xD800) << 10) + (0xDC0B - 0xDC00) = 0x10000
  // + 0x10000 + 0xB = 0x2000B.
  const auto r = load_mapping_text("{\"\\uD840\\uDC0B\": \"a\"}", 1);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ((*r)[0].source, 0x2000Bu);
}

TEST(LoadMappingText, RepeatedNameKeepsLastValueAndCountsOnce) {
  std::vector<std::string> members = valid_members(kMappingCount);
  // The first occurrence of U+4E05 carries a target no other member uses.
  members.insert(members.begin(), member(0x4E05, 0x9F00));
  // One more member than the expected count still loads, because the repeated name counts once.
  ASSERT_EQ(members.size(), kMappingCount + 1);
  const auto r = load_mapping_text(mapping_text(members), kMappingCount);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  ASSERT_EQ(r->size(), kMappingCount);
  // Sources start at U+4E00, so U+4E05 sorts to index 5, and its later member from valid_members
  // supplies target 0x7005.
  EXPECT_EQ((*r)[5].source, 0x4E05u);
  EXPECT_EQ((*r)[5].target, 0x7005u);

  // The other way round the later value is the new one.
  members = valid_members(3);
  // Appended last, this member replaces U+4E01's target 0x7001; U+4E01 sorts to index 1. Using
  // 0x9F00 avoids a duplicate target.
  members.push_back(member(0x4E01, 0x9F00));
  const auto later = load_mapping_text(mapping_text(members), 3);
  ASSERT_TRUE(later.has_value()) << later.error().message;
  EXPECT_EQ((*later)[1].target, 0x9F00u);
}

TEST(LoadMappingText, CountMustMatch) {
  // The message carries both counts; these cases fix kMappingCount at 2980.
  EXPECT_EQ(error_of(mapping_text(valid_members(kMappingCount - 1)), kMappingCount),
            "embedded mapping count is 2979, expected 2980");
  EXPECT_EQ(error_of(mapping_text(valid_members(kMappingCount)), kMappingCount),
            "<loaded 2980 entries>");
  // An empty object is valid JSON and fails only on the count.
  EXPECT_EQ(error_of("{}", kMappingCount), "embedded mapping count is 0, expected 2980");
}

TEST(LoadMappingText, RefusesBrokenInvariantsInOrder) {
  struct Case {
    std::vector<std::string> members;
    std::size_t expected_count;
    std::string message;
  };
  // The order of these cases pins the order of the checks: duplicate targets before the count, the
  // count before overlap, and the source before the target.
  const Case cases[] = {
      // Duplicate target, reported at the second entry by source, before the count test.
      {{member(0x4E01, 0x7000), member(0x4E02, 0x7001), member(0x4E03, 0x7000)},
       10,
       "embedded mapping contains duplicate target U+7000"},
      {{member(0x4E01, 0x00E9), member(0x00B7, 0x00E9)},
       2,
       "embedded mapping contains duplicate target U+00E9"},
      // Overlap: checked only once the count is right.
      {{member(0x4E01, 0x7000), member(0x7000, 0x7001)},
       2,
       "embedded mapping source/target sets overlap; simultaneous remapping would be ambiguous"},
      {{member(0x4E01, 0x7000), member(0x7000, 0x7001)},
       3,
       "embedded mapping count is 2, expected 3"},
      {{"  \"\": \"\u9019\""}, 1, "mapping source is empty"},
      {{"  \"\u8FD9\": \"\""}, 1, "mapping target is empty"},
      {{"  \"\u8FD9\": \"\u9019\u9019\""},
       1,
       "mapping target must contain exactly one Unicode scalar value: \"\u9019\u9019\""},
      {{"  \"ab\": \"\u9019\""},
       1,
       "mapping source must contain exactly one Unicode scalar value: \"ab\""},
      {{"  \"e\\u0301\": \"x\""},
       1,
       "mapping source must contain exactly one Unicode scalar value: \"e\\u{301}\""},
      // The source is checked before the target of the same member.
      {{"  \"\": \"\""}, 1, "mapping source is empty"},
  };
  // Each case passes through mapping_text, so only the members differ from the shipped layout.
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(mapping_text(c.members), c.expected_count), c.message);
  }
}

// Positions are 1-based and point at the offending byte. In "{\"a\": \"b\"} x" the x is at index
// 11, so column 12.
TEST(LoadMappingText, RefusesInvalidJsonWithPosition) {
  const std::string prefix = "embedded mapping JSON is invalid: ";
  struct Case {
    std::string json;
    std::string tail;  // the end of the message: the position, at least
  };
  const Case cases[] = {
      {"{\"a\": \"b\"} x", " at line 1 column 12"},
      {"{\"a\": \"b\"}\n}", " at line 2 column 1"},
      {"{\"a\": \"b\"}{}", " at line 1 column 11"},
      {"{\"a\": 1}", "invalid type: number, expected a string at line 1 column 7"},
      {"{\n  \"a\": 12.5e3\n}", "invalid type: number, expected a string at line 2 column 13"},
      {"{\"a\": -7 }", "invalid type: number, expected a string at line 1 column 8"},
      {"{\"a\": true}", "invalid type: boolean, expected a string at line 1 column 10"},
      {"{\"a\": null}", "invalid type: null, expected a string at line 1 column 10"},
      {"{\"a\": [\"b\"]}", "invalid type: array, expected a string at line 1 column 7"},
      {"{\"a\": {}}", "invalid type: object, expected a string at line 1 column 7"},
      {"[]", "invalid type: array, expected a JSON object at line 1 column 1"},
      {"  \"a\"", "invalid type: string, expected a JSON object at line 1 column 5"},
      {"7", "invalid type: number, expected a JSON object at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "byte order mark before the JSON text at line 1 column 1"},
      {"", " at line 1 column 1"},
      {"{", " at line 1 column 2"},
      {"{\"a\": \"b\",}", " at line 1 column 11"},
      {"{\"a\" \"b\"}", " at line 1 column 8"},
      {"{\"a\": \"\xFF\"}", " at line 1 column 8"},
      {"{\"a\": \"\\uD800\"}", " at line 1 column 14"},
      {"{\"a\": \"b\"} // c", " at line 1 column 12"},
      {"{\"a\":\n\t\"b\nc\"}", " at line 2 column 4"},  // a raw line feed inside a string
      {"{\n", " at line 2 column 1"},
  };
  for (const Case& c : cases) {
    // The expected count is never reached, because parsing fails first.
    const std::string message = error_of(c.json, 1);
    EXPECT_TRUE(message.starts_with(prefix)) << message;
    EXPECT_TRUE(message.ends_with(c.tail)) << quoted_text(c.json) << " gave " << message;
    // The reader's own words stand between the prefix and the position.
    EXPECT_GT(message.size(), prefix.size() + std::string(" at line 1 column 1").size()) << message;
    // The message must not expose the JSON library's own exception identifiers.
    EXPECT_EQ(message.find("json.exception"), std::string::npos) << message;
    // With ends_with above requiring one " at line ", equal first and last finds mean there is
    // exactly one.
    EXPECT_EQ(message.find(" at line "), message.rfind(" at line ")) << "one position: " << message;
    // This holds even for the case with a raw 0xFF byte, so bad input must not be copied into the
    // message as it is.
    EXPECT_TRUE(utf8_valid(message)) << quoted_text(message);
  }
}

TEST(LoadMappingText, AcceptsOnlyJsonWhiteSpaceAroundTheObject) {
  // Space, tab, carriage return and line feed are the only JSON white space, and all four are
  // accepted on both sides.
  EXPECT_EQ(error_of(" \t\r\n{\"a\": \"b\"} \t\r\n", 1), "<loaded 1 entries>");
  for (const char* json :
       {"\v{\"a\": \"b\"}", "{\"a\": \"b\"}\f", "{\"a\": \"b\"}\u3000", "{\"a\": \"b\"}\xC2\xA0"}) {
    EXPECT_TRUE(error_of(json, 1).starts_with("embedded mapping JSON is invalid: "))
        << quoted_text(json);
  }
}

// A single NUL is still one scalar value and loads as 0.
TEST(ParseMappingChar, AcceptsExactlyOneScalarValue) {
  struct Case {
    std::string text;
    std::uint32_t value;
  };
  const Case ok[] = {{"A", 0x41},
                     {"\u00B7", 0xB7},
                     {"\u8FD9", 0x8FD9},
                     {"\U0002000B", 0x2000B},
                     {std::string(1, '\0'), 0}};
  for (const Case& c : ok) {
    const auto r = parse_mapping_char(c.text, "mapping source");
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, c.value);
  }
  struct Bad {
    std::string text;
    std::string message;
  };
  // The label passed to parse_mapping_char, not a fixed word, opens each message. An unprintable
  // line feed is shown escaped, and an invalid byte as U+FFFD.
  const Bad bad[] = {
      {"", "mapping target is empty"},
      {"ab", "mapping target must contain exactly one Unicode scalar value: \"ab\""},
      {"a\n", "mapping target must contain exactly one Unicode scalar value: \"a\\n\""},
      {"\xFF", "mapping target must contain exactly one Unicode scalar value: \"\uFFFD\""},
  };
  for (const Bad& c : bad) {
    const auto r = parse_mapping_char(c.text, "mapping target");
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().message, c.message);
  }
}

// Hex is uppercase and zero-padded to four digits: 0xB7 gives U+00B7, while 0x2000B keeps all five
// digits. example_text joins the two displays with " -> ".
TEST(CodePointDisplay, WritesCharacterAndAtLeastFourHexDigits) {
  EXPECT_EQ(code_point_display(0xB7), "\u00B7(U+00B7)");
  EXPECT_EQ(code_point_display(0x8FD9), "\u8FD9(U+8FD9)");
  EXPECT_EQ(code_point_display(0x2000B), "\U0002000B(U+2000B)");
  EXPECT_EQ(code_point_display(0x10FFFF), "\U0010FFFF(U+10FFFF)");
  EXPECT_EQ(example_text({0x00B7, 0x30FB}), "\u00B7(U+00B7) -> \u30FB(U+30FB)");
  EXPECT_EQ(example_text({0x8FD9, 0x9019}), "\u8FD9(U+8FD9) -> \u9019(U+9019)");
}

}  // namespace
}  // namespace vemo
