/*
 * Checks name-table handling: deriving PostScript names and unique IDs from a face name, parsing
 * format 0 and 1 tables along with their failure messages, rebuilding a table for a new face name,
 * and the size limits that writing one must respect. Input tables are built byte by byte with
 * helpers that do not use the code under test, and rebuilt tables are parsed again so their
 * records and strings can be compared. A final test rebuilds the name table of each listed system
 * font that is installed and decodes the result with fontTools through python3; it is skipped when
 * none of those fonts exist.
 */
#include "remap/name_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sfnt/reader.h"

namespace vemo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// UTF-16BE of a UTF-16 literal, independent of the code under test.
Bytes be16(std::u16string_view text) {
  // Works on UTF-16 code units, so a surrogate pair becomes two big-endian units, four bytes in
  // all.
  Bytes out;
  for (char16_t unit : text) {
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
  }
  return out;
}

// Copies the bytes as they are, with no check that they are ASCII.
Bytes ascii(std::string_view text) {
  return {text.begin(), text.end()};
}

// Appends the low 16 bits of v, high byte first; larger values are truncated silently.
void put16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// One record whose string is already encoded, so each test chooses the exact bytes a platform
// gets.
struct Rec {
  std::uint16_t platform, encoding, language, name_id;
  Bytes string;
};

// A name table laid out record by record: header, records, [tag records], storage.
Bytes name_bytes(std::uint16_t format, const std::vector<Rec>& recs,
                 const std::vector<Bytes>& tags = {}) {
  // Six header bytes, 12 per record and, for format 1, a 2-byte langTagCount plus 4 bytes per tag
  // record; this is also storageOffset, so strings start right after. Two format 0 records give 6
  // + 24 = 30.
  std::size_t header = 6 + 12 * recs.size() + (format == 1 ? 2 + 4 * tags.size() : 0);
  Bytes out;
  put16(out, format);
  put16(out, static_cast<std::uint32_t>(recs.size()));
  put16(out, static_cast<std::uint32_t>(header));
  Bytes storage;
  for (const Rec& r : recs) {
    put16(out, r.platform);
    put16(out, r.encoding);
    put16(out, r.language);
    put16(out, r.name_id);
    put16(out, static_cast<std::uint32_t>(r.string.size()));
    // Offsets are relative to storage, and strings are stored in record order, one copy each,
    // never shared.
    put16(out, static_cast<std::uint32_t>(storage.size()));
    storage.insert(storage.end(), r.string.begin(), r.string.end());
  }
  if (format == 1) {
    // Tag strings go after all record strings in the same storage.
    put16(out, static_cast<std::uint32_t>(tags.size()));
    for (const Bytes& t : tags) {
      put16(out, static_cast<std::uint32_t>(t.size()));
      put16(out, static_cast<std::uint32_t>(storage.size()));
      storage.insert(storage.end(), t.begin(), t.end());
    }
  }
  out.insert(out.end(), storage.begin(), storage.end());
  return out;
}

// Returns the first record matching all four IDs, or nullptr when none does.
const NameRecord* find(const NameTable& t, std::uint16_t p, std::uint16_t e, std::uint16_t l,
                       std::uint16_t n) {
  for (const NameRecord& r : t.records) {
    if (r.platformID == p && r.encodingID == e && r.languageID == l && r.nameID == n) return &r;
  }
  return nullptr;
}

// On failure the expectation fails and a default table is returned so the test can go on; gtest
// evaluates the streamed error only when the expectation fails, so error() is never called on a
// value.
NameTable parse_ok(const Bytes& bytes) {
  auto parsed = parse_name_table(bytes);
  EXPECT_TRUE(parsed.has_value()) << parsed.error().message;
  return parsed.value_or(NameTable{});
}

// ---- derived names ----

struct DerivedCase {
  std::string face;
  std::string postscript;
};

// Letters, digits, '.', '_' and '-' are kept and the rest dropped, as "a.b_c-d e!f" shows. When
// nothing survives, the result is "VEMO" plus "-" and the hex code point of each character, as for
// U+5B8B U+4F53, U+1F600 and U+3000. Names are cut to 63 characters, and the fallback adds only
// whole groups: "VEMO" and eleven 5-character groups give 59, where a twelfth would reach 64.
TEST(PostscriptName, DerivesFromFaceName) {
  std::string ideographs31;
  for (int i = 0; i < 31; ++i) ideographs31 += "\xE5\xAD\x97";  // U+5B57
  // The expected fallback for 31 ideographs stops after 11 groups; the remaining 20 characters are
  // dropped.
  std::string fallback31 = "VEMO";
  for (int i = 0; i < 11; ++i) fallback31 += "-5B57";
  const std::string kept70(70, 'a');
  const std::vector<DerivedCase> cases = {
      {"\xE5\xAE\x8B\xE4\xBD\x93", "VEMO-5B8B-4F53"},  // U+5B8B U+4F53
      {"My Font-2", "MyFont-2"},
      {"\xE5\xAD\x97"
       "2",
       "2"},
      {"", "VEMO"},
      {"a.b_c-d e!f", "a.b_c-def"},
      {"\xF0\x9F\x98\x80", "VEMO-1F600"},  // one supplementary character
      {"\xE3\x80\x80", "VEMO-3000"},       // ideographic space is not kept
      {ideographs31, fallback31},
      {kept70, std::string(63, 'a')},
  };
  for (const DerivedCase& c : cases) EXPECT_EQ(postscript_name(c.face), c.postscript) << c.face;
  EXPECT_EQ(fallback31.size(), 59u);
}

// ":VEMO" is appended to the text unchanged, even when the text is empty or non-ASCII.
TEST(UniqueId, AppendsSuffix) {
  EXPECT_EQ(unique_id("My Font-2"), "My Font-2:VEMO");
  EXPECT_EQ(unique_id("\xE5\xAE\x8B\xE4\xBD\x93"), "\xE5\xAE\x8B\xE4\xBD\x93:VEMO");
  EXPECT_EQ(unique_id(""), ":VEMO");
}

// ---- parsing ----

TEST(ParseNameTable, ReadsRecordsAndStrings) {
  // The parser keeps each string as raw bytes, so the Macintosh ASCII string and the Windows
  // UTF-16BE string compare equal to what was stored.
  const Bytes bytes = name_bytes(0, {{1, 0, 0, 1, ascii("Fam")}, {3, 1, 0x409, 4, be16(u"Ab")}});
  NameTable t = parse_ok(bytes);
  EXPECT_EQ(t.format, 0);
  ASSERT_EQ(t.records.size(), 2u);
  EXPECT_EQ(t.records[0].platformID, 1);
  EXPECT_EQ(t.records[0].nameID, 1);
  EXPECT_EQ(t.records[0].string, ascii("Fam"));
  EXPECT_EQ(t.records[1].platformID, 3);
  EXPECT_EQ(t.records[1].encodingID, 1);
  EXPECT_EQ(t.records[1].languageID, 0x409);
  EXPECT_EQ(t.records[1].nameID, 4);
  EXPECT_EQ(t.records[1].string, be16(u"Ab"));
  EXPECT_TRUE(t.lang_tags.empty());
}

TEST(ParseNameTable, Format0StorageMayOverlapRecords) {
  // storageOffset 6 points at the record itself; its string is the record's first 4 bytes.
  Bytes bytes = {0, 0, 0, 1, 0, 6, 0, 3, 0, 1, 0, 0, 0, 1, 0, 4, 0, 0};
  // Format 0 accepts storage that starts inside the record array; only the ranges have to fit
  // within the 18 bytes.
  NameTable t = parse_ok(bytes);
  ASSERT_EQ(t.records.size(), 1u);
  EXPECT_EQ(t.records[0].string, (Bytes{0, 3, 0, 1}));
}

struct ParseFailCase {
  const char* what;
  Bytes bytes;
  std::string message;
};

// Returns a copy with a big-endian value written at at; at + 1 must lie inside the buffer.
Bytes with_u16(Bytes b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
  return b;
}

TEST(ParseNameTable, RefusesMalformedTables) {
  // Two Windows records with 2-byte strings: 30 header bytes and 4 bytes of storage, 34 in all.
  const Bytes two = name_bytes(0, {{3, 1, 0x409, 1, be16(u"A")}, {3, 1, 0x409, 2, be16(u"B")}});
  // Format 1, one record, one tag.
  const Bytes f1 = name_bytes(1, {{3, 1, 0x8000, 1, be16(u"A")}}, {ascii("en")});
  // The format 1 langTagCount sits right after the single 12-byte record, at 18 (0x12).
  const std::size_t f1_tag_count_at = 6 + 12;
  // Storage starts where the table ends, right before langTagCount.
  Bytes ends_at_tag_count = name_bytes(1, {{3, 1, 0x409, 1, {}}});
  // name_bytes gave 20 bytes; cutting to 18 removes langTagCount, and storageOffset 18 puts an
  // empty storage at the very end.
  ends_at_tag_count.resize(f1_tag_count_at);
  ends_at_tag_count = with_u16(ends_at_tag_count, 4, static_cast<std::uint16_t>(f1_tag_count_at));
  // The format is checked first, so a 2-byte format 2 table reports the format rather than
  // truncation. Count 3 needs 42 bytes of records in a 34-byte table. Record 0's length field is
  // at 6 + 8 and record 1's offset at 6 + 12 + 10, so length 5 or offset 3 runs past the 4 storage
  // bytes. In f1 the storage starts at 24, so two tags (needing 28) overrun it, and a tag offset
  // of 40 points past its 4 storage bytes.
  const std::vector<ParseFailCase> cases = {
      {"empty", {}, "name table: truncated u16 at 0x0"},
      {"one byte", {0}, "name table: truncated u16 at 0x0"},
      {"format 2 of 2 bytes",
       {0, 2},
       "unsupported name table format 2; only formats 0 and 1 are "
       "supported"},
      {"format 2 of 3 bytes",
       {0, 2, 0},
       "unsupported name table format 2; only formats 0 and 1 "
       "are supported"},
      {"format 2 full", with_u16(two, 0, 2),
       "unsupported name table format 2; only formats 0 "
       "and 1 are supported"},
      {"3 bytes", {0, 0, 0}, "name table: truncated u16 at 0x2"},
      {"5 bytes", {0, 0, 0, 0, 0}, "name table: truncated u16 at 0x4"},
      {"storageOffset beyond, count 0",
       {0, 0, 0, 0, 0, 7},
       "name table record or string offset "
       "is out of bounds"},
      {"record array beyond", with_u16(two, 2, 3),
       "name table record or string offset is out of "
       "bounds"},
      {"second string beyond", with_u16(two, 6 + 12 + 10, 3),
       "name record 1 string is out of "
       "bounds"},
      {"first string too long", with_u16(two, 6 + 8, 5), "name record 0 string is out of bounds"},
      {"lang tag count truncated", ends_at_tag_count,
       "name language-tag count: truncated u16 at 0x12"},
      {"storage at tag count", with_u16(f1, 4, static_cast<std::uint16_t>(f1_tag_count_at)),
       "name language-tag records overlap or exceed string storage"},
      {"tag records exceed storage", with_u16(f1, f1_tag_count_at, 2),
       "name language-tag records overlap or exceed string storage"},
      {"tag string beyond", with_u16(f1, f1_tag_count_at + 4, 40),
       "name language-tag record 0 "
       "string is out of bounds"},
  };
  // Every case must fail, and with exactly its message.
  for (const ParseFailCase& c : cases) {
    auto parsed = parse_name_table(c.bytes);
    ASSERT_FALSE(parsed.has_value()) << c.what;
    EXPECT_EQ(parsed.error().message, c.message) << c.what;
  }
  // The same tables unmodified parse.
  EXPECT_TRUE(parse_name_table(two).has_value());
  EXPECT_TRUE(parse_name_table(f1).has_value());
}

TEST(ParseNameTable, Format1StorageAtTagCountOverlapsWhateverItHolds) {
  // storageOffset = 6 + 12 * count: the tag count would be read from the storage itself.
  Bytes bytes = name_bytes(1, {{3, 1, 0x409, 1, {}}}, {});
  // Total of 6 + 12 + 2 bytes: one record with an empty string, langTagCount, and no tags.
  ASSERT_EQ(bytes.size(), 20u);
  bytes = with_u16(bytes, 4, 18);
  // Whatever count the storage bytes hold, 0 included, the overlap itself is refused.
  for (std::uint16_t held : {0, 1, 0xFFFF}) {
    auto parsed = parse_name_table(with_u16(bytes, 18, held));
    ASSERT_FALSE(parsed.has_value()) << held;
    EXPECT_EQ(parsed.error().message, "name language-tag records overlap or exceed string storage");
  }
}

// The index is printed in decimal.
TEST(BoundsErrors, NameTheIndex) {
  EXPECT_EQ(name_record_bounds_error(7).message, "name record 7 string is out of bounds");
  EXPECT_EQ(name_tag_bounds_error(0).message, "name language-tag record 0 string is out of bounds");
}

// ---- rebuilding ----

NameRebuild rebuild_ok(const Bytes& bytes, std::string_view face) {
  auto rebuilt = rebuild_name_table(bytes, face);
  EXPECT_TRUE(rebuilt.has_value()) << rebuilt.error().message;
  return rebuilt.value_or(NameRebuild{});
}

// The Macintosh family is rewritten in place, and Windows records for IDs 1, 3, 4 and 6 are
// appended at platform 3, encoding 1, language 0x409. Five records give storageOffset 6 + 60 = 66.
// Storage follows record order: "B" (1 byte) at 0, UTF-16BE "B" at 1, "B:VEMO" (12 bytes) at 3,
// then "B" at 15 and 17, each string its own copy.
TEST(RebuildNameTable, ExactBytesOfAppendedWindowsRecords) {
  const Bytes input = name_bytes(0, {{1, 0, 0, 1, ascii("A")}});
  NameRebuild r = rebuild_ok(input, "B");
  Bytes expected = {0, 0, 0, 5, 0, 66,                       // format, count, storageOffset
                    0, 1, 0, 0, 0, 0,  0, 1, 0, 1,  0, 0,    // mac family "B"
                    0, 3, 0, 1, 4, 9,  0, 1, 0, 2,  0, 1,    // win family
                    0, 3, 0, 1, 4, 9,  0, 3, 0, 12, 0, 3,    // win unique id "B:VEMO"
                    0, 3, 0, 1, 4, 9,  0, 4, 0, 2,  0, 15,   // win full name
                    0, 3, 0, 1, 4, 9,  0, 6, 0, 2,  0, 17};  // win PostScript name
  const Bytes storage_parts[] = {ascii("B"), be16(u"B"), be16(u"B:VEMO"), be16(u"B"), be16(u"B")};
  for (const Bytes& part : storage_parts) expected.insert(expected.end(), part.begin(), part.end());
  EXPECT_EQ(r.table, expected);
  EXPECT_EQ(r.records_updated, 1u);
  EXPECT_EQ(r.records_added, 4u);
}

// The table has 40 records, ten IDs on each of platforms 0 to 3. IDs 1, 3, 4, 6, 16 and 21 are
// rewritten on each platform, 24 in all, while 2, 5, 17 and 22 stay "old". Platforms 0 and 3 get
// UTF-16BE text; platforms 1 and 2 get the ASCII PostScript name for every rewritten ID, since the
// face name is not ASCII. Nothing is appended because language 0 Windows records already exist.
TEST(RebuildNameTable, ChineseFaceNameOnEveryPlatform) {
  const std::string face = "\xE5\xAE\x8B\xE4\xBD\x93";  // U+5B8B U+4F53
  const std::u16string face16 = u"\u5B8B\u4F53";
  std::vector<Rec> recs;
  const std::uint16_t ids[] = {1, 2, 3, 4, 5, 6, 16, 17, 21, 22};
  for (std::uint16_t platform : {0, 1, 2, 3}) {
    for (std::uint16_t id : ids) recs.push_back({platform, 1, 0, id, ascii("old")});
  }
  NameRebuild r = rebuild_ok(name_bytes(0, recs), face);
  NameTable t = parse_ok(r.table);
  ASSERT_EQ(t.records.size(), recs.size());  // every Windows core name exists already
  EXPECT_EQ(r.records_added, 0u);
  EXPECT_EQ(r.records_updated, 4u * 6u);
  const Bytes ps = ascii("VEMO-5B8B-4F53");
  for (const NameRecord& rec : t.records) {
    Bytes expected;
    // Only platforms 0 and 3 take UTF-16BE.
    const bool wide = rec.platformID == 0 || rec.platformID == 3;
    switch (rec.nameID) {
      case 1:
      case 4:
      case 16:
      case 21:
        expected = wide ? be16(face16) : ps;
        break;
      case 3:
        expected = wide ? be16(face16 + u":VEMO") : ps;
        break;
      case 6:
        expected = wide ? be16(u"VEMO-5B8B-4F53") : ps;
        break;
      default:
        expected = ascii("old");
    }
    EXPECT_EQ(rec.string, expected) << rec.platformID << "/" << rec.nameID;
  }
}

// With an all-ASCII face name, the Macintosh records keep the face name itself and its unique ID;
// only ID 6 becomes the derived "MyFont-2", which drops the space.
TEST(RebuildNameTable, MacintoshKeepsAsciiValues) {
  const Bytes input = name_bytes(0, {{1, 0, 0, 1, ascii("Old")},
                                     {1, 0, 0, 3, ascii("Old")},
                                     {1, 0, 0, 6, ascii("Old")},
                                     {3, 1, 0x409, 1, be16(u"Old")},
                                     {3, 1, 0x409, 3, be16(u"Old")},
                                     {3, 1, 0x409, 4, be16(u"Old")},
                                     {3, 1, 0x409, 6, be16(u"Old")}});
  NameTable t = parse_ok(rebuild_ok(input, "My Font-2").table);
  EXPECT_EQ(find(t, 1, 0, 0, 1)->string, ascii("My Font-2"));
  EXPECT_EQ(find(t, 1, 0, 0, 3)->string, ascii("My Font-2:VEMO"));
  EXPECT_EQ(find(t, 1, 0, 0, 6)->string, ascii("MyFont-2"));
  EXPECT_EQ(find(t, 3, 1, 0x409, 6)->string, be16(u"MyFont-2"));
}

// Three Macintosh records are rewritten and "Regular" under ID 2 is kept. IDs 1, 3, 4 and 6 are
// appended as Windows records after the four originals, in that order, while ID 16 gets no Windows
// copy.
TEST(RebuildNameTable, MacintoshOnlyTableGetsFourWindowsRecordsAppended) {
  const Bytes input = name_bytes(0, {{1, 0, 0, 1, ascii("Old")},
                                     {1, 0, 0, 2, ascii("Regular")},
                                     {1, 0, 0, 4, ascii("Old")},
                                     {1, 0, 0, 16, ascii("Old")}});
  NameRebuild r = rebuild_ok(input, "New");
  EXPECT_EQ(r.records_added, 4u);
  EXPECT_EQ(r.records_updated, 3u);
  NameTable t = parse_ok(r.table);
  ASSERT_EQ(t.records.size(), 8u);
  EXPECT_EQ(t.records[1].string, ascii("Regular"));
  const std::uint16_t appended[] = {1, 3, 4, 6};
  const Bytes values[] = {be16(u"New"), be16(u"New:VEMO"), be16(u"New"), be16(u"New")};
  for (std::size_t i = 0; i < 4; ++i) {
    const NameRecord& rec = t.records[4 + i];
    EXPECT_EQ(rec.platformID, 3);
    EXPECT_EQ(rec.encodingID, 1);
    EXPECT_EQ(rec.languageID, 0x409);
    EXPECT_EQ(rec.nameID, appended[i]);
    EXPECT_EQ(rec.string, values[i]);
  }
}

// Encoding 0 records on platform 3 count as existing Windows names, so they are rewritten in
// UTF-16BE and nothing is appended.
TEST(RebuildNameTable, SymbolWindowsRecordsAreRewrittenNotDuplicated) {
  const Bytes input = name_bytes(0, {{3, 0, 0x409, 1, be16(u"Old")},
                                     {3, 0, 0x409, 3, be16(u"Old")},
                                     {3, 0, 0x409, 4, be16(u"Old")},
                                     {3, 0, 0x409, 6, be16(u"Old")}});
  NameRebuild r = rebuild_ok(input, "Sym");
  EXPECT_EQ(r.records_added, 0u);
  EXPECT_EQ(r.records_updated, 4u);
  NameTable t = parse_ok(r.table);
  ASSERT_EQ(t.records.size(), 4u);
  EXPECT_EQ(t.records[0].string, be16(u"Sym"));
  EXPECT_EQ(t.records[1].string, be16(u"Sym:VEMO"));
}

// A family name under language 0x411 counts as the Windows family, so only IDs 3, 4 and 6 are
// appended, at language 0x409, and no 0x409 family record is created.
TEST(RebuildNameTable, JapaneseFamilyRecordCountsAsPresent) {
  const Bytes input = name_bytes(0, {{3, 1, 0x411, 1, be16(u"Old")}});
  NameRebuild r = rebuild_ok(input, "Fam");
  EXPECT_EQ(r.records_added, 3u);
  NameTable t = parse_ok(r.table);
  ASSERT_EQ(t.records.size(), 4u);
  EXPECT_EQ(t.records[0].string, be16(u"Fam"));
  EXPECT_EQ(find(t, 3, 1, 0x409, 1), nullptr);
  EXPECT_NE(find(t, 3, 1, 0x409, 3), nullptr);
  EXPECT_NE(find(t, 3, 1, 0x409, 4), nullptr);
  EXPECT_NE(find(t, 3, 1, 0x409, 6), nullptr);
}

// After one rebuild every target string already matches, so a second run with the same name counts
// no updates or additions and yields identical bytes.
TEST(RebuildNameTable, SecondRebuildChangesNothing) {
  const Bytes input = name_bytes(0, {{1, 0, 0, 1, ascii("Old")},
                                     {3, 1, 0x409, 2, be16(u"Regular")},
                                     {3, 1, 0x804, 4, be16(u"Old")},
                                     {0, 3, 0, 21, be16(u"Old")}});
  NameRebuild first = rebuild_ok(input, "\xE5\xAE\x8B Sans");
  NameRebuild second = rebuild_ok(first.table, "\xE5\xAE\x8B Sans");
  EXPECT_GT(first.records_updated + first.records_added, 0u);
  EXPECT_EQ(second.records_updated, 0u);
  EXPECT_EQ(second.records_added, 0u);
  EXPECT_EQ(second.table, first.table);
}

TEST(RebuildNameTable, SharedStringsAreCopiedAndUnusedStorageDropped) {
  // Both records point at one "Reg" string; 4 bytes of storage are used by nobody.
  Bytes input = {0, 0, 0, 2, 0, 30, 0, 3, 0,  1, 4, 9, 0, 2,    0,    6,    0,
                 4, 0, 3, 0, 1, 4,  9, 0, 17, 0, 6, 0, 4, 0xDE, 0xAD, 0xBE, 0xEF};
  // The input has two records, IDs 2 and 17, each of length 6 at offset 4, with storageOffset 30.
  // Storage bytes 0 to 3 belong to no record, and "Reg" follows them.
  const Bytes reg = be16(u"Reg");
  input.insert(input.end(), reg.begin(), reg.end());
  // The rebuild writes each string on its own, so the shared "Reg" is stored twice and the four
  // unreferenced bytes vanish.
  NameRebuild r = rebuild_ok(input, "F");
  NameTable t = parse_ok(r.table);
  ASSERT_EQ(t.records.size(), 6u);
  EXPECT_EQ(t.records[0].string, reg);
  EXPECT_EQ(t.records[1].string, reg);
  // 6 + 72 header; "Reg" twice, then "F", "F:VEMO", "F", "F" in UTF-16.
  EXPECT_EQ(r.table.size(), 78u + 6 + 6 + 2 + 12 + 2 + 2);
  const Bytes dead = {0xDE, 0xAD, 0xBE, 0xEF};
  // The dropped bytes must not appear anywhere in the result.
  EXPECT_EQ(std::search(r.table.begin(), r.table.end(), dead.begin(), dead.end()), r.table.end());
  // Each record has its own offset.
  EXPECT_NE(r.table[6 + 10 + 1], r.table[6 + 12 + 10 + 1]);
}

// Languages 0x8000 and 0x8001 refer to the two tags. The tag list is copied unchanged after all
// record strings, and since the family under 0x8000 and IDs 3, 4 and 6 already exist, nothing is
// appended.
TEST(RebuildNameTable, Format1KeepsLanguageTagsAfterRecordStrings) {
  const Bytes input = name_bytes(1,
                                 {{3, 1, 0x8000, 1, be16(u"Old")},
                                  {3, 1, 0x8001, 2, be16(u"Reg")},
                                  {3, 1, 0x409, 3, be16(u"U")},
                                  {3, 1, 0x409, 4, be16(u"Old")},
                                  {3, 1, 0x409, 6, be16(u"Old")}},
                                 {ascii("zh-Hans"), ascii("ja")});
  NameRebuild r = rebuild_ok(input, "Neu");
  NameTable t = parse_ok(r.table);
  EXPECT_EQ(t.format, 1);
  ASSERT_EQ(t.lang_tags.size(), 2u);
  EXPECT_EQ(t.lang_tags[0], ascii("zh-Hans"));
  EXPECT_EQ(t.lang_tags[1], ascii("ja"));
  EXPECT_EQ(t.records[0].languageID, 0x8000);
  EXPECT_EQ(t.records[0].string, be16(u"Neu"));
  EXPECT_EQ(r.records_added, 0u);
  // The tags are the last bytes of the table.
  const Bytes tail = ascii("zh-Hansja");
  // Compares from the back, so the table must end with "zh-Hansja".
  EXPECT_TRUE(std::equal(tail.rbegin(), tail.rend(), r.table.rbegin()));
  // langTagCount follows the records and storageOffset covers the tag records.
  const std::size_t tag_count_at = 6 + 12 * 5;
  // Five records put langTagCount at 66, and storageOffset is 66 + 2 + 2 × 4 = 76, checked through
  // its low byte.
  EXPECT_EQ(r.table[tag_count_at + 1], 2);
  EXPECT_EQ(r.table[5], tag_count_at + 2 + 8);
}

TEST(RebuildNameTable, ParseFailureIsPassedThrough) {
  // The 4-byte format 2 input fails in the parser, and that message comes back unchanged.
  auto rebuilt = rebuild_name_table(Bytes{0, 2, 0, 0}, "X");
  ASSERT_FALSE(rebuilt.has_value());
  EXPECT_EQ(rebuilt.error().message,
            "unsupported name table format 2; only formats 0 and 1 are supported");
}

TEST(RebuildNameTable, RefusesTooManyRecordsAfterAppending) {
  // 65,535 records of nameID 2 leave no room for the four appended Windows names.
  const std::size_t count = 65535;
  // Records are all zero except nameID 2 in byte 7 of each, with 0xFFFF as the count; appending
  // the four Windows names would need 65,539 records.
  Bytes input(6 + 12 * count, 0);
  input[2] = 0xFF;
  input[3] = 0xFF;
  for (std::size_t i = 0; i < count; ++i) input[6 + 12 * i + 7] = 2;
  auto rebuilt = rebuild_name_table(input, "X");
  ASSERT_FALSE(rebuilt.has_value());
  EXPECT_EQ(rebuilt.error().message, "too many name records");
}

TEST(RebuildNameTable, RefusesFaceNameTooLongForOneString) {
  std::string face;
  // 32,768 copies of U+5B57 take 65,536 bytes in UTF-16BE, one more than a 16-bit length can hold.
  for (int i = 0; i < 32768; ++i) face += "\xE5\xAD\x97";
  auto rebuilt = rebuild_name_table(name_bytes(0, {}), face);
  ASSERT_FALSE(rebuilt.has_value());
  EXPECT_EQ(rebuilt.error().message, "individual name string exceeds 65535 bytes");
}

struct WriteFailCase {
  const char* what;
  NameTable table;
  std::string message;
};

// Every record is platform 3, encoding 1, language 0x409, nameID 2 with a string of 'A's; tags are
// strings of 'a'.
NameTable table_of(std::uint16_t format, std::size_t records, std::size_t string_size,
                   std::size_t tags = 0, std::size_t tag_size = 0) {
  NameTable t;
  t.format = format;
  t.records.assign(records, NameRecord{3, 1, 0x409, 2, Bytes(string_size, 0x41)});
  t.lang_tags.assign(tags, Bytes(tag_size, 0x61));
  return t;
}

TEST(WriteNameTable, RefusesTablesBeyondItsFields) {
  // The header for 5461 records is 6 + 65532 = 65538 bytes, while 5460 records give 65526, which
  // format 1 with two tags raises by 2 + 8 to 65536. Three 40000-byte strings would put the third
  // at offset 80000. Two 32760-byte strings have offsets that fit but total 30 + 65520 = 65550
  // bytes.
  const std::vector<WriteFailCase> cases = {
      {"records", table_of(0, 65536, 0), "too many name records"},
      {"tags", table_of(1, 0, 0, 65536), "too many name language-tag records"},
      {"header", table_of(0, 5461, 0), "name table header exceeds 65535"},
      {"format 1 header", table_of(1, 5460, 0, 2), "name table header exceeds 65535"},
      {"storage before third string", table_of(0, 3, 40000), "name storage exceeds 65535"},
      {"one string", table_of(0, 1, 65536), "individual name string exceeds 65535 bytes"},
      {"one tag", table_of(1, 0, 0, 1, 65536), "name language tag exceeds 65535 bytes"},
      {"total", table_of(0, 2, 32760), "rebuilt name table exceeds 65535 bytes"},
  };
  for (const WriteFailCase& c : cases) {
    auto written = write_name_table(c.table);
    ASSERT_FALSE(written.has_value()) << c.what;
    EXPECT_EQ(written.error().message, c.message) << c.what;
  }
}

TEST(WriteNameTable, FillsExactly65535Bytes) {
  // Header 6 + 24 = 30; storage 65,505 bytes in two strings.
  NameTable t = table_of(0, 2, 0);
  // 30 header bytes plus 65,500 and 5 string bytes fill the 65,535-byte limit exactly; the second
  // string starts at offset 65,500, which still fits 16 bits.
  t.records[0].string.assign(65535 - 30 - 5, 0x41);
  t.records[1].string.assign(5, 0x42);
  auto written = write_name_table(t);
  ASSERT_TRUE(written.has_value()) << written.error().message;
  EXPECT_EQ(written->size(), 65535u);
  NameTable back = parse_ok(*written);
  EXPECT_EQ(back.records[1].string, Bytes(5, 0x42));
}

// ---- real fonts, read back by fontTools ----

namespace fs = std::filesystem;

// Returns nothing when the file cannot be opened, which the caller treats as a font that is not
// installed.
std::optional<Bytes> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(RebuildNameTable, RealFontsReadBackByFontTools) {
  const char* fonts[] = {
      "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf",
      "/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf",
      "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
  };
  const std::string face = "\xE6\x96\xB0\xE5\xAD\x97 Gothic";  // 新字 Gothic
  // A random suffix keeps separate runs from sharing a directory.
  const fs::path dir =
      fs::temp_directory_path() / ("vemo_name_" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  int checked = 0;
  for (const char* path : fonts) {
    auto data = read_file(path);
    // Fonts that are not installed are skipped rather than failing the test.
    if (!data) continue;
    auto font = sfnt::open_font(*data);
    ASSERT_TRUE(font.has_value()) << path;
    auto name = sfnt::table_data(*font, sfnt::make_tag("name"));
    ASSERT_TRUE(name.has_value()) << path;
    NameRebuild r = rebuild_ok(Bytes(name->begin(), name->end()), face);
    const fs::path out = dir / "name.bin";
    // Only the rebuilt name table is written, not a font, and the script decodes it with a
    // standalone fontTools name table.
    std::ofstream(out, std::ios::binary)
        .write(reinterpret_cast<const char*>(r.table.data()),
               static_cast<std::streamsize>(r.table.size()));
    // fontTools decodes every record; print the ones we renamed, one per line.
    const std::string script =
        "import sys\n"
        "from fontTools.ttLib import newTable\n"
        "t = newTable('name')\n"
        "t.decompile(open(sys.argv[1], 'rb').read(), None)\n"
        "for r in t.names:\n"
        "    if r.nameID in (1, 3, 4, 6, 16, 21) and r.platformID in (0, 1, 3):\n"
        "        print(r.platformID, r.nameID, r.toUnicode().encode('utf-8').hex())\n"
        "print('count', len(t.names))\n";
    std::ofstream(dir / "read.py") << script;
    // The script's output goes to a file, and a nonzero exit status fails the test.
    const std::string command = "/usr/bin/python3 " + (dir / "read.py").string() + " " +
                                out.string() + " > " + (dir / "out.txt").string();
    ASSERT_EQ(std::system(command.c_str()), 0) << path;
    std::ifstream result(dir / "out.txt");
    std::string line;
    int windows_family = 0;
    std::size_t count = 0;
    // Lowercase hex of the UTF-8 bytes, matching the script's bytes.hex() output.
    auto hex = [](std::string_view s) {
      std::ostringstream o;
      for (unsigned char c : s) o << "0123456789abcdef"[c >> 4] << "0123456789abcdef"[c & 15];
      return o.str();
    };
    // Each line is either "count N" or a platform ID, a name ID and a hex value.
    while (std::getline(result, line)) {
      std::istringstream fields(line);
      std::string first;
      fields >> first;
      if (first == "count") {
        fields >> count;
        continue;
      }
      int name_id = 0;
      std::string value;
      fields >> name_id >> value;
      // Macintosh records cannot hold the non-ASCII face name: they get the PostScript name.
      std::string expected = face;
      if (name_id == 3) expected = unique_id(face);
      // The PostScript name derived from the face name is "Gothic", since the ideographs and the
      // space are dropped.
      if (name_id == 6 || first == "1") expected = "Gothic";
      EXPECT_EQ(value, hex(expected)) << path << " platform " << first << " id " << name_id;
      // Counts Windows family records; each font must end up with at least one.
      if (first == "3" && name_id == 1) ++windows_family;
    }
    EXPECT_GE(windows_family, 1) << path;
    // The decoded count must equal the original records plus the appended ones, so no record was
    // lost or duplicated.
    EXPECT_EQ(count, parse_ok(Bytes(name->begin(), name->end())).records.size() + r.records_added)
        << path;
    ++checked;
  }
  fs::remove_all(dir);
  // The skip comes after the cleanup, so the temporary directory is removed either way.
  if (checked == 0) GTEST_SKIP() << "no system fonts installed";
}

}  // namespace
}  // namespace vemo
