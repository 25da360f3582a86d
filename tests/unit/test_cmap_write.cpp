/*
 * Tests the cmap writer in three parts: format 4 and format 12 generation from ascending (code
 * point, glyph) pairs, carry-over of existing cmap bytes into an EditableCmap, and compilation
 * back to bytes. Generated subtables are checked field by field and through sfnt::cmap_lookup.
 * Malformed tables are built byte by byte with Raw, and each count and length field is probed on
 * both sides of its limit. The cross-checks write compiled pair lists and carried-over fonts to
 * files and have a fontTools fixture script decode them, to be compared with what the writer was
 * given.
 */
#include "sfnt/cmap_write.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "sfnt/reader.h"

namespace vemo::sfnt {
namespace {

using ByteVec = std::vector<std::uint8_t>;

// ---- helpers ----

ByteVec encode_ok(const CmapSubtable& subtable) {
  // Records a non-fatal failure with the message, then returns an empty vector. Later comparisons
  // then fail instead of the test throwing.
  auto bytes = encode_cmap_subtable(subtable);
  EXPECT_TRUE(bytes.has_value()) << bytes.error().message;
  return bytes.value_or(ByteVec{});
}

ByteVec compile_ok(const EditableCmap& cmap) {
  auto bytes = compile_cmap(cmap);
  EXPECT_TRUE(bytes.has_value()) << bytes.error().message;
  return bytes.value_or(ByteVec{});
}

// The builder can fail with an error, or it can succeed with no subtable when no pair lies in the
// BMP. Both outcomes are reported, and the helper then falls back to an empty CmapFormat4.
CmapFormat4 format4_of(std::span<const CmapPair> pairs) {
  auto built = build_cmap_from_pairs(pairs);
  EXPECT_TRUE(built.has_value()) << built.error().message;
  EXPECT_TRUE(built.has_value() && built->has_value());
  return built.value_or(std::nullopt).value_or(CmapFormat4{});
}

// A cmap table holding one subtable under (3, 1).
ByteVec single_cmap(const CmapSubtable& subtable) {
  return compile_ok({0, {new_encoding_record(3, 1, subtable)}});
}

// Big-endian byte builder for deliberately malformed tables.
struct Raw {
  ByteVec bytes;
  // Appends the low 16 bits of v, high byte first. Any higher bits are dropped.
  Raw& u16(std::uint32_t v) {
    bytes.push_back(std::uint8_t(v >> 8));
    bytes.push_back(std::uint8_t(v));
    return *this;
  }
  // Writes the high half and then the low half, giving a big-endian 32-bit value.
  Raw& u32(std::uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
  Raw& zeros(std::size_t n) {
    bytes.insert(bytes.end(), n, 0);
    return *this;
  }
};

// cmap header with one record (3, 1) whose subtable starts right after it.
Raw cmap_with_one_record() {
  // Builds version 0, one record (3, 1) and offset 12, which is the 4-byte header plus the 8-byte
  // record, so the subtable starts at the next appended byte. Moving out of the chained reference
  // avoids copying the bytes.
  return std::move(Raw{}.u16(0).u16(1).u16(3).u16(1).u32(12));
}

std::uint16_t be16(const ByteVec& b, std::size_t at) {
  // at() throws on an out-of-range read, so a short buffer stops the test instead of being read
  // past its end.
  return static_cast<std::uint16_t>((b.at(at) << 8) | b.at(at + 1));
}
std::uint32_t be32(const ByteVec& b, std::size_t at) {
  return (std::uint32_t(be16(b, at)) << 16) | be16(b, at + 2);
}

// Random ascending pair lists mixing glyph runs, scattered glyphs, gaps and glyph 0.
std::vector<CmapPair> random_pairs(std::uint32_t seed, std::size_t count, std::uint32_t max_cp) {
  // A fixed seed makes each list reproducible. For the glyph, 5 draws in 10 continue the run, 4 in
  // 10 jump to a random id in 1..60000, and 1 in 10 give glyph 0. Code points rise by 1, or by
  // 1..500 one time in eight, and skip the surrogate block, so the list stays strictly ascending.
  std::mt19937 rng(seed);
  std::vector<CmapPair> out;
  std::uint32_t cp = rng() % 64;
  std::uint32_t glyph = 1;
  while (out.size() < count && cp <= max_cp) {
    const std::uint32_t kind = rng() % 10;
    if (kind < 5) {
      glyph += 1;
    } else if (kind < 9) {
      glyph = 1 + rng() % 60000;
    } else {
      glyph = 0;
    }
    out.emplace_back(cp, glyph);
    cp += (rng() % 8 == 0) ? 1 + rng() % 500 : 1;
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xE000;
  }
  return out;
}

// ---- format 4 generation: the worked examples ----

TEST(CmapFormat4Build, RunMergingExampleEncodesTo44Bytes) {
  // Six pairs: a glyph run 10..12 from U+0041, a run 50..51 from U+0044, and a lone 70 at U+0046.
  const std::vector<CmapPair> pairs = {{0x41, 10}, {0x42, 11}, {0x43, 12},
                                       {0x44, 50}, {0x45, 51}, {0x46, 70}};
  const ByteVec expected = {0x00, 0x04, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x04, 0x00, 0x04, 0x00,
                            0x01, 0x00, 0x00, 0x00, 0x46, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x41,
                            0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00,
                            0x0A, 0x00, 0x0B, 0x00, 0x0C, 0x00, 0x32, 0x00, 0x33, 0x00, 0x46};
  EXPECT_EQ(encode_ok(format4_of(pairs)), expected);
}

// One expected generation: pairs go in, and the segments (including the closing one) and the glyph
// id array come out.
struct SegmentCase {
  const char* name;
  std::vector<CmapPair> pairs;
  std::vector<CmapFormat4Segment> segments;  // closing segment included
  std::vector<std::uint16_t> glyph_id_array;
};

TEST(CmapFormat4Build, SegmentsOfTheCases) {
  // idDelta is the glyph minus the start code, modulo 65536. For example, U+0041 to 40000 gives
  // 40000 - 0x41 = 0x9BFF, and U+0041 to 3 gives 0xFFC2. An array segment's idRangeOffset is 2 *
  // (segment count - its index) plus 2 * its first array entry. With three segments, the second
  // array segment starts at entry 2 and gets 2 * 2 + 2 * 2 = 8. A lone U+FFFF to 7 takes delta 8,
  // which wraps to 7.
  const std::vector<SegmentCase> cases = {
      {"array run stops before a continued glyph, then merges with the delta run",
       {{0x61, 5}, {0x62, 9}, {0x63, 2}, {0x64, 3}, {0x65, 4}},
       {{0x61, 0x65, 0, 4}, {0xFFFF, 0xFFFF, 1, 0}},
       {5, 9, 2, 3, 4}},
      {"one-pair run and a delta run merge into an array",
       {{0x61, 5}, {0x62, 9}, {0x63, 10}},
       {{0x61, 0x63, 0, 4}, {0xFFFF, 0xFFFF, 1, 0}},
       {5, 9, 10}},
      {"lone pair with a large glyph id",
       {{0x41, 40000}},
       {{0x41, 0x41, 0x9BFF, 0}, {0xFFFF, 0xFFFF, 1, 0}},
       {}},
      {"U+FFFF with glyph 0 only closes",
       {{0x41, 3}, {0xFFFF, 0}},
       {{0x41, 0x41, 0xFFC2, 0}, {0xFFFF, 0xFFFF, 1, 0}},
       {}},
      {"only U+FFFF", {{0xFFFF, 7}}, {{0xFFFF, 0xFFFF, 8, 0}}, {}},
      {"two adjacent delta runs without a third stay apart",
       {{0x41, 10}, {0x42, 11}, {0x43, 12}, {0x44, 50}, {0x45, 51}, {0x46, 52}},
       {{0x41, 0x43, 0xFFC9, 0}, {0x44, 0x46, 0xFFEE, 0}, {0xFFFF, 0xFFFF, 1, 0}},
       {}},
      {"a gap ends an array run; non-adjacent runs never merge",
       {{0x41, 5}, {0x42, 9}, {0x43, 1}, {0x50, 7}, {0x51, 8}},
       {{0x41, 0x43, 0, 6}, {0x50, 0x51, 0xFFB7, 0}, {0xFFFF, 0xFFFF, 1, 0}},
       {5, 9, 1}},
      {"second array segment's offset counts earlier entries",
       {{0x10, 4}, {0x11, 2}, {0x20, 9}, {0x21, 3}, {0x22, 5}},
       {{0x10, 0x11, 0, 6}, {0x20, 0x22, 0, 8}, {0xFFFF, 0xFFFF, 1, 0}},
       {4, 2, 9, 3, 5}},
      {"pairs above U+FFFF are left to format 12",
       {{0x30, 1}, {0x10000, 2}, {0x10FFFF, 3}},
       {{0x30, 0x30, 0xFFD1, 0}, {0xFFFF, 0xFFFF, 1, 0}},
       {}},
  };
  for (const SegmentCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CmapFormat4 t = format4_of(c.pairs);
    ASSERT_EQ(t.segments.size(), c.segments.size());
    for (std::size_t i = 0; i < t.segments.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(t.segments[i].start_code, c.segments[i].start_code);
      EXPECT_EQ(t.segments[i].end_code, c.segments[i].end_code);
      EXPECT_EQ(t.segments[i].id_delta, c.segments[i].id_delta);
      EXPECT_EQ(t.segments[i].id_range_offset, c.segments[i].id_range_offset);
    }
    EXPECT_EQ(t.glyph_id_array, c.glyph_id_array);
  }
}

TEST(CmapFormat4Build, HeaderFieldsOfTheClosingCases) {
  struct HeaderCase {
    std::vector<CmapPair> pairs;
    std::uint16_t length, seg_count_x2, search_range, entry_selector, range_shift;
  };
  // Each length is 16 + 8 * segments + 2 * array entries. Five segments give a segCountX2 of 10
  // and a searchRange of 8 (twice 4, the largest power of two not above 5). entrySelector is then
  // log2(4) = 2 and rangeShift is 10 - 8 = 2. Two segments give 4, 4, 1, 0, and one segment gives
  // 2, 2, 0, 0.
  const std::vector<HeaderCase> cases = {
      {{{0x41, 3}, {0xFFFF, 0}}, 32, 4, 4, 1, 0},
      {{{0xFFFF, 7}}, 24, 2, 2, 0, 0},
      // five segments: searchRange 8, rangeShift 2
      {{{1, 1}, {3, 1}, {5, 1}, {7, 1}, {0xFFFF, 0}}, 56, 10, 8, 2, 2},
  };
  for (const HeaderCase& c : cases) {
    const ByteVec b = encode_ok(format4_of(c.pairs));
    ASSERT_EQ(b.size(), c.length);
    EXPECT_EQ(be16(b, 0), 4);
    EXPECT_EQ(be16(b, 2), c.length);
    EXPECT_EQ(be16(b, 4), 0);  // language
    EXPECT_EQ(be16(b, 6), c.seg_count_x2);
    EXPECT_EQ(be16(b, 8), c.search_range);
    EXPECT_EQ(be16(b, 10), c.entry_selector);
    EXPECT_EQ(be16(b, 12), c.range_shift);
    // The endCode array starts at byte 14, so its last entry sits at 14 + segCountX2 - 2, with
    // reservedPad right after it.
    EXPECT_EQ(be16(b, 14 + c.seg_count_x2 - 2), 0xFFFF);  // last endCode
    EXPECT_EQ(be16(b, 14 + c.seg_count_x2), 0);           // reservedPad
  }
}

TEST(CmapFormat4Build, NoSubtableWithoutBmpPairs) {
  const std::vector<CmapPair> high = {{0x10000, 1}, {0x20000, 2}};
  // A success holding no subtable means there is nothing to write, which the caller can tell apart
  // from an error.
  auto built = build_cmap_from_pairs(high);
  ASSERT_TRUE(built.has_value());
  EXPECT_FALSE(built->has_value());
  auto empty = build_cmap_from_pairs({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->has_value());
}

TEST(CmapFormat4Build, RefusesGlyphIdsAbove65535EvenBeyondTheBmp) {
  // The glyph limit applies to every pair, including pairs above U+FFFF that format 4 otherwise
  // leaves out.
  const std::vector<CmapPair> pairs = {{0x41, 3}, {0x1F600, 70000}};
  auto built = build_cmap_from_pairs(pairs);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().message,
            "cannot encode cmap format 4 subtable: glyph id 70000 of U+1F600 exceeds 65535");
  // 65535 is the largest id that fits, and it is accepted.
  const std::vector<CmapPair> edge = {{0x41, 65535}};
  EXPECT_TRUE(build_cmap_from_pairs(edge).has_value());
}

TEST(CmapFormat4Build, RefusesSubtablesLongerThan65535Bytes) {
  // Alternating glyphs make one array segment: length = 16 + 8 * 2 + 2 * n.
  auto scattered = [](std::size_t n) {
    std::vector<CmapPair> pairs;
    for (std::size_t i = 0; i < n; ++i) pairs.emplace_back(std::uint32_t(i), (i % 2) ? 7 : 3);
    return pairs;
  };
  // 32751 pairs give 16 + 16 + 65502 = 65534 bytes. One more pair reaches 65536, which the length
  // field cannot hold.
  const auto fits = scattered(32751);
  const ByteVec b = encode_ok(format4_of(fits));
  EXPECT_EQ(b.size(), 65534u);
  const auto too_long = scattered(32752);
  auto built = build_cmap_from_pairs(too_long);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().message,
            "cannot encode cmap format 4 subtable: length 65536 bytes exceeds 65535");
}

TEST(CmapFormat4Build, RefusesPairsOutOfOrder) {
  // A descending pair and a repeated code point both break the strictly ascending precondition and
  // give the same message.
  const std::vector<std::vector<CmapPair>> bad = {{{0x42, 1}, {0x41, 2}}, {{0x41, 1}, {0x41, 2}}};
  for (const auto& pairs : bad) {
    auto built = build_cmap_from_pairs(pairs);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().message,
              "cannot encode cmap format 4 subtable: U+0041 is not above the code point before it");
  }
}

// The reader's lookup of the compiled subtable gives every pair back; a listed glyph 0 may read
// as no answer, which means the same (no glyph).
TEST(CmapFormat4Build, LookupOfRandomPairListsGivesThePairsBack) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    // Every third seed also draws pairs above the BMP, which the format 4 subtable must leave out.
    auto pairs = random_pairs(seed, 3000, seed % 3 == 0 ? 0x10FFFF : 0xFFFF);
    const ByteVec cmap = single_cmap(format4_of(pairs));
    std::vector<std::optional<std::uint32_t>> expected(0x10000);
    for (const auto& [cp, g] : pairs) {
      if (cp <= 0xFFFF) expected[cp] = g;
    }
    if (!expected[0xFFFF]) expected[0xFFFF] = 0;  // the closing segment answers glyph 0
    for (std::uint32_t cp = 0; cp <= 0xFFFF; ++cp) {
      const auto got = cmap_lookup(cmap, cp);
      // Nonzero entries must come back exactly. A listed glyph 0 may read as 0 or as no answer,
      // and an unlisted code point must have no answer.
      if (expected[cp] && *expected[cp] != 0) {
        ASSERT_EQ(got, expected[cp]) << "U+" << std::hex << cp;
      } else if (expected[cp]) {
        ASSERT_TRUE(!got || *got == 0) << "U+" << std::hex << cp;
      } else {
        ASSERT_FALSE(got.has_value()) << "U+" << std::hex << cp;
      }
    }
  }
}

// ---- format 12 ----

TEST(CmapFormat12Build, GroupsFollowRunsOfCodePointsAndGlyphs) {
  // U+0041 and U+0042 continue glyphs 5 and 6 as one group. U+0043 breaks the glyph run, and
  // U+0045 breaks the code point run.
  const std::vector<CmapPair> pairs = {{0x41, 5}, {0x42, 6}, {0x43, 9}, {0x45, 10}};
  const CmapFormat12 t = build_format12_from_pairs(pairs);
  const std::vector<CmapGroup> expected = {{0x41, 0x42, 5}, {0x43, 0x43, 9}, {0x45, 0x45, 10}};
  EXPECT_EQ(t.groups, expected);
  const ByteVec b = encode_ok(t);
  // A 16-byte header is followed by 12 bytes per group, which makes 52 bytes for three groups.
  ASSERT_EQ(b.size(), 16u + 12 * 3);
  EXPECT_EQ(be16(b, 0), 12);
  EXPECT_EQ(be16(b, 2), 0);
  EXPECT_EQ(be32(b, 4), 52u);
  EXPECT_EQ(be32(b, 8), 0u);
  EXPECT_EQ(be32(b, 12), 3u);
  // The third group starts at 16 + 24 with its startCharCode, and its startGlyphID follows 8 bytes
  // later.
  EXPECT_EQ(be32(b, 16 + 24), 0x45u);
  EXPECT_EQ(be32(b, 16 + 32), 10u);
}

TEST(CmapFormat12Build, LookupGivesEveryPairBack) {
  auto pairs = random_pairs(99, 20000, 0x10FFFF);
  const ByteVec cmap = single_cmap(build_format12_from_pairs(pairs));
  for (const auto& [cp, g] : pairs) ASSERT_EQ(cmap_lookup(cmap, cp), g);
  // One past the last code point lies outside every group, so the lookup gives no answer.
  EXPECT_FALSE(cmap_lookup(cmap, pairs.back().first + 1).has_value());
}

// ---- carry-over ----

const ByteVec kEmptyFormat0 = [] {
  // This is the expected output for an unreadable subtable: a 262-byte format 0 subtable that is
  // all zeros after its first six bytes.
  ByteVec b = {0x00, 0x00, 0x01, 0x06, 0x00, 0x00};
  b.resize(262, 0);
  return b;
}();

TEST(CmapCarryOver, UnreadableSubtablesBecomeAnEmptyFormat0) {
  struct Case {
    const char* name;
    ByteVec cmap;
  };
  // Writes the format word, then zeros up to the given total size.
  auto short_subtable = [](std::uint16_t format, std::size_t available) {
    Raw r = cmap_with_one_record();
    r.u16(format);
    r.zeros(available - 2);
    return r.bytes;
  };
  // Offset 0 points inside the header, 13 points past the 12-byte table, and 12 points at its end.
  // Format 3 is not a readable format. Each of the other cases stops one byte short of its
  // format's fixed part.
  const std::vector<Case> cases = {
      {"offset 0", Raw{}.u16(0).u16(1).u16(3).u16(1).u32(0).u16(0).zeros(300).bytes},
      {"offset past the end", Raw{}.u16(0).u16(1).u16(3).u16(1).u32(13).bytes},
      {"offset at the end", Raw{}.u16(0).u16(1).u16(3).u16(1).u32(12).bytes},
      {"format 3", short_subtable(3, 400)},
      {"format 0 of 261 bytes", short_subtable(0, 261)},
      {"format 2 of 517 bytes", short_subtable(2, 517)},
      {"format 4 of 15 bytes", short_subtable(4, 15)},
      {"format 6 of 9 bytes", short_subtable(6, 9)},
      {"format 8 of 8207 bytes", short_subtable(8, 8207)},
      {"format 10 of 19 bytes", short_subtable(10, 19)},
      {"format 12 of 15 bytes", short_subtable(12, 15)},
      {"format 13 of 15 bytes", short_subtable(13, 15)},
      {"format 14 of 9 bytes", short_subtable(14, 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EditableCmap e = cmap_to_editable(c.cmap);
    ASSERT_EQ(e.records.size(), 1u);
    EXPECT_EQ(e.records[0].platformID, 3);
    EXPECT_EQ(e.records[0].encodingID, 1);
    EXPECT_EQ(encode_ok(*e.records[0].subtable), kEmptyFormat0);
    const ByteVec out = compile_ok(e);
    // The 12 bytes of header and record, plus the 262-byte empty format 0 subtable.
    EXPECT_EQ(out.size(), 12u + 262);
  }
}

TEST(CmapCarryOver, FixedPartsAloneAreReadable) {
  struct Case {
    std::uint16_t format;
    std::size_t available;
  };
  // The fixed parts are: format 0, 6 + 256 bytes; format 2, 6 + 512 bytes of keys; format 4, 16;
  // format 6, 10; format 8, 12 + 8192 + 4; format 10, 20; formats 12 and 13, 16; format 14, 10. At
  // these exact sizes the format is kept rather than replaced.
  for (const Case c : {Case{0, 262}, Case{2, 518}, Case{4, 16}, Case{6, 10}, Case{8, 8208},
                       Case{10, 20}, Case{12, 16}, Case{13, 16}, Case{14, 10}}) {
    SCOPED_TRACE(c.format);
    Raw r = cmap_with_one_record();
    r.u16(c.format).zeros(c.available - 2);
    const EditableCmap e = cmap_to_editable(r.bytes);
    ASSERT_EQ(e.records.size(), 1u);
    EXPECT_EQ(subtable_format(*e.records[0].subtable), c.format);
  }
}

TEST(CmapCarryOver, RecordArrayThatDoesNotFitGivesNoRecords) {
  // numTables 2 needs 4 + 16 bytes, but only 16 bytes are present. A 2-byte input lacks even the
  // header.
  const ByteVec cmap = Raw{}.u16(0).u16(2).u16(3).u16(1).u32(12).zeros(4).bytes;
  EXPECT_TRUE(cmap_to_editable(cmap).records.empty());
  EXPECT_TRUE(cmap_to_editable(ByteVec{0, 0}).records.empty());
}

TEST(CmapCarryOver, PlatformIdsOf5AndAboveAreHeldAndWrittenAs5) {
  CmapFormat6 f6;
  f6.first_code = 0x20;
  f6.glyph_id_array = {1, 2, 3};
  EditableCmap in;
  // Records built directly, so the compiler sees the raw platform IDs.
  in.records.push_back({9, 2, make_subtable(f6)});
  in.records.push_back({0xFFFF, 1, make_subtable(f6)});
  in.records.push_back({4, 0, make_subtable(f6)});
  const ByteVec bytes = compile_ok(in);
  // The platformID words of records 0, 1 and 2 sit at offsets 4, 12 and 20. 9 and 0xFFFF are
  // written as 5, while 4 is kept.
  EXPECT_EQ(be16(bytes, 4), 5);
  EXPECT_EQ(be16(bytes, 12), 5);
  EXPECT_EQ(be16(bytes, 20), 4);
  const EditableCmap out = cmap_to_editable(bytes);
  ASSERT_EQ(out.records.size(), 3u);
  EXPECT_EQ(out.records[0].platformID, 5);
  EXPECT_EQ(out.records[0].encodingID, 2);
  // new_encoding_record applies the same rule when a record is created.
  EXPECT_EQ(new_encoding_record(7, 0, f6).platformID, 5);
}

// Every format, built here, survives compile -> carry-over -> compile unchanged, and the
// reader answers alike before and after.
TEST(CmapCarryOver, EveryFormatRoundTripsByteForByte) {
  CmapFormat0 f0;
  f0.language = 3;
  for (int i = 0; i < 256; ++i) f0.glyph_id_array[i] = std::uint8_t(i * 7);
  CmapFormat2 f2;
  f2.language = 1;
  f2.sub_header_keys[0x81] = 8;  // lead byte 0x81 uses sub-header 1
  // idRangeOffset counts from the field itself to the first entry used.
  f2.sub_headers = {{0, 2, 0, 10}, {0x40, 3, 5, 6}};
  f2.glyph_id_array = {9, 8, 7, 6, 5};
  CmapFormat4 f4 = format4_of(random_pairs(5, 500, 0xFFFF));
  f4.language = 2;
  CmapFormat6 f6{4, 0x3000, {5, 0, 7, 9}};
  CmapFormat8 f8;
  f8.language = 6;
  f8.is32[0xD8 >> 3] = 0x80;
  f8.groups = {{0x41, 0x45, 10}, {0x10000, 0x10010, 40}};
  CmapFormat10 f10{7, 0x10400, {3, 4, 0, 6}};
  CmapFormat12 f12 = build_format12_from_pairs(random_pairs(6, 700, 0x10FFFF));
  f12.language = 8;
  CmapFormat13 f13{9, {{0x3400, 0x4DBF, 5}, {0x20000, 0x2A6DF, 6}}};
  CmapFormat14 f14;
  f14.default_uvs_tables = {{{0x4E00, 2}, {0x8FBB, 0}}, {}};
  f14.non_default_uvs_tables = {{{0x4E00, 12}}, {{0x9089, 13}}};
  // Selectors point into the two pools by index, and nullopt means the selector has no table of
  // that kind.
  f14.records = {{0xFE00, 0, 0},
                 {0xE0100, std::nullopt, 1},
                 {0xE0101, 1, std::nullopt},
                 {0xE0102, 0, 1}};  // the last one shares both tables

  // Header 10, four records of 11, then each UVS table once: 4 + 2 * 4, 4, 4 + 5, 4 + 5.
  EXPECT_EQ(encode_ok(f14).size(), 10u + 44 + 12 + 4 + 9 + 9);

  EditableCmap in;
  std::uint16_t enc = 0;
  for (const CmapSubtable& s : std::vector<CmapSubtable>{f0, f2, f4, f6, f8, f10, f12, f13, f14}) {
    // Each format gets its own encoding id under platform 3, so carried.records[i] lines up with
    // in.records[i].
    in.records.push_back(new_encoding_record(3, enc++, s));
  }
  // The cmap is compiled, read back and compiled again. Each subtable must re-encode to the same
  // bytes, and the whole table must compile identically.
  const ByteVec first = compile_ok(in);
  const EditableCmap carried = cmap_to_editable(first);
  ASSERT_EQ(carried.records.size(), in.records.size());
  for (std::size_t i = 0; i < in.records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(encode_ok(*carried.records[i].subtable), encode_ok(*in.records[i].subtable));
  }
  EXPECT_EQ(compile_ok(carried), first);
  // Spot checks through the reader, which answers formats 0, 4, 6, 10, 12 and 13.
  for (std::size_t i : {0u, 2u, 3u, 5u, 6u, 7u}) {
    const ByteVec a = single_cmap(*in.records[i].subtable);
    const ByteVec b = single_cmap(*carried.records[i].subtable);
    // Checks every BMP code point, then every 13th code point up to U+2FFFF.
    for (std::uint32_t cp = 0; cp < 0x30000; cp += (cp < 0x10000 ? 1 : 13)) {
      ASSERT_EQ(cmap_lookup(a, cp), cmap_lookup(b, cp)) << i << " U+" << std::hex << cp;
    }
  }
}

// A format 4 glyph array is kept as far as its segments reach (within the table), so the
// answers stay the same whether the array had trailing words or was cut by the table's end.
TEST(CmapCarryOver, Format4GlyphArrayKeepsWhatSegmentsReach) {
  CmapFormat4 t;
  // Segment 0 reaches entries 0..2; segment 1 has a negative position (read as entry 0);
  // segment 2 reaches entry 6.
  t.segments = {{0x20, 0x22, 0, 2 * 4},
                {0x30, 0x31, 5, 2},
                {0x40, 0x40, 0, 2 * (2 + 6)},
                {0xFFFF, 0xFFFF, 1, 0}};
  t.glyph_id_array = {11, 12, 13, 0, 0, 0, 17, 99, 98, 97};
  // The compiled input holds all ten entries. Carry-over keeps entries 0..6, which ends at the
  // last entry segment 2 reaches.
  const ByteVec input = single_cmap(t);
  const EditableCmap carried = cmap_to_editable(input);
  const auto& f4 = std::get<CmapFormat4>(*carried.records.at(0).subtable);
  EXPECT_EQ(f4.glyph_id_array, (std::vector<std::uint16_t>{11, 12, 13, 0, 0, 0, 17}));
  const ByteVec output = compile_ok(carried);
  for (std::uint32_t cp = 0; cp <= 0xFFFF; ++cp) {
    ASSERT_EQ(cmap_lookup(input, cp), cmap_lookup(output, cp)) << std::hex << cp;
  }
  EXPECT_EQ(cmap_lookup(output, 0x31), 16u);  // entry 0 (11) + idDelta 5
  EXPECT_EQ(cmap_lookup(output, 0x40), 17u);

  // Cut the table inside the array: only the words that are there are kept.
  ByteVec cut(input.begin(), input.end() - 2 * 5);
  const EditableCmap short_carried = cmap_to_editable(cut);
  const auto& g = std::get<CmapFormat4>(*short_carried.records.at(0).subtable);
  EXPECT_EQ(g.glyph_id_array, (std::vector<std::uint16_t>{11, 12, 13, 0, 0}));
  const ByteVec short_out = compile_ok(short_carried);
  for (std::uint32_t cp = 0; cp <= 0xFFFF; ++cp) {
    ASSERT_EQ(cmap_lookup(cut, cp), cmap_lookup(short_out, cp)) << std::hex << cp;
  }
}

TEST(CmapCarryOver, ArraysRunningPastTheTableReadAsEmpty) {
  // format 12 claiming 3 groups with room for 1
  Raw r = cmap_with_one_record();
  // A length of 52 claims 3 groups, but only one group follows the header. The whole group array
  // is then read as empty rather than cut short.
  r.u16(12).u16(0).u32(16 + 36).u32(0).u32(3).u32(0x41).u32(0x41).u32(5);
  const EditableCmap e = cmap_to_editable(r.bytes);
  EXPECT_TRUE(std::get<CmapFormat12>(*e.records.at(0).subtable).groups.empty());
  // The reader gives no answer either, so carry-over and lookup agree.
  EXPECT_FALSE(cmap_lookup(r.bytes, 0x41).has_value());
  // format 6 claiming 4 entries with room for 2
  Raw s = cmap_with_one_record();
  // A length of 18 fits four entries, yet only two follow. first_code survives, but the array does
  // not.
  s.u16(6).u16(18).u16(0).u16(0x41).u16(4).u16(7).u16(8);
  const EditableCmap f = cmap_to_editable(s.bytes);
  const auto& f6 = std::get<CmapFormat6>(*f.records.at(0).subtable);
  EXPECT_EQ(f6.first_code, 0x41);
  EXPECT_TRUE(f6.glyph_id_array.empty());
}

// Records pointing at one subtable share one parsed copy and one encoding: a hostile cmap of
// 65,535 records over one large subtable would otherwise take gigabytes.
TEST(CmapCarryOver, RecordsSharingAnOffsetShareOneSubtable) {
  std::vector<CmapPair> pairs;
  // 2000 pairs on every other code point from U+10000 make 2000 format 12 groups, which is 16 +
  // 2000 * 12 = 24,016 bytes.
  for (std::uint32_t i = 0; i < 2000; ++i) pairs.emplace_back(0x10000 + 2 * i, 1 + i % 7);
  const ByteVec shared = encode_ok(build_format12_from_pairs(pairs));
  const ByteVec other = encode_ok(CmapFormat6{0, 0x20, {4}});
  const std::uint32_t records = 1000;
  // The subtables follow the 4-byte header and the 1000 eight-byte records. Record 500 alone
  // points at the second subtable.
  const std::uint32_t shared_at = 4 + 8 * records;
  const std::uint32_t other_at = shared_at + std::uint32_t(shared.size());
  Raw r;
  r.u16(0).u16(records);
  for (std::uint32_t i = 0; i < records; ++i) r.u16(3).u16(10).u32(i == 500 ? other_at : shared_at);
  r.bytes.insert(r.bytes.end(), shared.begin(), shared.end());
  r.bytes.insert(r.bytes.end(), other.begin(), other.end());

  const EditableCmap e = cmap_to_editable(r.bytes);
  ASSERT_EQ(e.records.size(), records);
  // Records with a shared offset get the same pointer, and a different offset gets a different
  // object.
  EXPECT_EQ(e.records.front().subtable.get(), e.records.back().subtable.get());
  EXPECT_NE(e.records.front().subtable.get(), e.records[500].subtable.get());
  // Recompiling stores the shared subtable once at the same place, which gives back the input
  // bytes exactly.
  EXPECT_EQ(compile_ok(e), r.bytes);
}

TEST(CmapCarryOver, Format14SelectorsSharingATableShareItsPoolEntry) {
  CmapFormat14 f14;
  f14.default_uvs_tables = {{{0x4E00, 0}}};
  f14.non_default_uvs_tables = {{{0x8FBB, 4}}};
  // Two selectors use the same default and non-default tables, and a third selector uses only the
  // non-default one.
  f14.records = {{0xFE00, 0, 0}, {0xFE01, 0, 0}, {0xFE02, std::nullopt, 0}};
  const ByteVec cmap = single_cmap(f14);
  const EditableCmap e = cmap_to_editable(cmap);
  const auto& back = std::get<CmapFormat14>(*e.records.at(0).subtable);
  // Reading back finds one table in each pool, not one table per selector.
  EXPECT_EQ(back.default_uvs_tables.size(), 1u);
  EXPECT_EQ(back.non_default_uvs_tables.size(), 1u);
  ASSERT_EQ(back.records.size(), 3u);
  EXPECT_EQ(back.records[2].default_uvs, std::nullopt);
  EXPECT_EQ(back.records[2].non_default_uvs, std::optional<std::size_t>(0));
  EXPECT_EQ(compile_ok(e), cmap);
}

// ---- compilation ----

TEST(CmapCompile, IdenticalSubtablesAreStoredOnceAndRecordOrderIsKept) {
  const CmapFormat4 f4 = format4_of(std::vector<CmapPair>{{0x41, 1}, {0x42, 5}});
  const CmapFormat6 f6{0, 0x20, {1, 2}};
  const CmapFormat12 f12 = build_format12_from_pairs(std::vector<CmapPair>{{0x10000, 3}});
  EditableCmap cmap;
  // Records 0 and 2 hold the same format 4 value, and records 1 and 3 the same format 6 value. The
  // record order is not sorted.
  cmap.records = {new_encoding_record(3, 1, f4), new_encoding_record(1, 0, f6),
                  new_encoding_record(0, 3, f4), new_encoding_record(3, 0, f6),
                  new_encoding_record(3, 10, f12)};
  const ByteVec b = compile_ok(cmap);
  const std::size_t unique_size =
      encode_ok(f4).size() + encode_ok(f6).size() + encode_ok(f12).size();
  // The size is the header, five records, and each distinct subtable once.
  EXPECT_EQ(b.size(), 4 + 8 * 5 + unique_size);
  EXPECT_EQ(be16(b, 0), 0);
  EXPECT_EQ(be16(b, 2), 5);
  const int expected_ids[5][2] = {{3, 1}, {1, 0}, {0, 3}, {3, 0}, {3, 10}};  // as given
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(be16(b, 4 + 8 * i), expected_ids[i][0]);
    EXPECT_EQ(be16(b, 6 + 8 * i), expected_ids[i][1]);
    const ByteVec sub = encode_ok(*cmap.records[i].subtable);
    const std::uint32_t offset = be32(b, 8 + 8 * i);
    ASSERT_LE(offset + sub.size(), b.size());
    EXPECT_TRUE(std::equal(sub.begin(), sub.end(), b.begin() + offset));
  }
  // The offsets at 8 and 24 belong to records 0 and 2, and those at 16 and 32 to records 1 and 3.
  EXPECT_EQ(be32(b, 8), be32(b, 24));
  EXPECT_EQ(be32(b, 16), be32(b, 32));
  EXPECT_NE(be32(b, 8), be32(b, 16));
}

TEST(CmapCompile, RecordCountLimit) {
  EditableCmap cmap;
  // 65535 identical format 0 records compile with one stored 262-byte subtable. The 65536th record
  // overflows numTables.
  cmap.records.assign(65535, new_encoding_record(3, 1, CmapFormat0{}));
  const ByteVec b = compile_ok(cmap);
  EXPECT_EQ(b.size(), 4 + 8 * 65535 + 262u);
  cmap.records.push_back(new_encoding_record(3, 1, CmapFormat0{}));
  auto failed = compile_cmap(cmap);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message,
            "table 'cmap': 65536 encoding records exceed the 65535 that numTables can count");
}

TEST(CmapCompile, SubtablesBeyondTheirCountFieldsFail) {
  struct Case {
    CmapSubtable fits;
    CmapSubtable too_big;
    const char* message;
  };
  // Each "fits" value encodes to 65534 bytes: format 6 as 10 + 2 * 32762, format 4 as 16 + 8 *
  // 8189 + 2 * 3, and format 2 as 518 + 8 + 2 * 32504. One more array entry reaches 65536.
  CmapFormat6 f6_fits{0, 0, std::vector<std::uint16_t>(32762, 1)};
  CmapFormat6 f6_big{0, 0, std::vector<std::uint16_t>(32763, 1)};
  CmapFormat4 f4_fits;
  f4_fits.segments.assign(8189, {0xFFFF, 0xFFFF, 1, 0});
  f4_fits.glyph_id_array.assign(3, 0);
  CmapFormat4 f4_big = f4_fits;
  f4_big.glyph_id_array.push_back(0);
  CmapFormat4 f4_segments;
  // 32768 segments would need a segCountX2 of 65536.
  f4_segments.segments.assign(32768, {0xFFFF, 0xFFFF, 1, 0});
  CmapFormat2 f2_fits;
  f2_fits.sub_headers.resize(1);
  f2_fits.glyph_id_array.assign(32504, 0);
  CmapFormat2 f2_big = f2_fits;
  f2_big.glyph_id_array.push_back(0);
  const std::vector<Case> cases = {
      {f6_fits, f6_big,
       "table 'cmap': format 6 subtable of 65536 bytes exceeds the 65535 that its length field "
       "can hold"},
      {f4_fits, f4_big,
       "table 'cmap': format 4 subtable of 65536 bytes exceeds the 65535 that its length field "
       "can hold"},
      {f4_fits, f4_segments,
       "table 'cmap': format 4 subtable has 32768 segments, more than segCountX2 can count"},
      {f2_fits, f2_big,
       "table 'cmap': format 2 subtable of 65536 bytes exceeds the 65535 that its length field "
       "can hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(encode_ok(c.fits).size(), 65534u);
    EditableCmap cmap;
    cmap.records = {new_encoding_record(3, 1, c.too_big)};
    auto failed = compile_cmap(cmap);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, c.message);
  }
  EditableCmap no_subtable;
  // A record with a null subtable is refused, and the message names its ids.
  no_subtable.records = {EncodingRecord{3, 1, nullptr}};
  auto missing = compile_cmap(no_subtable);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "table 'cmap': encoding record (3, 1) has no subtable");
  CmapFormat14 f14;
  // The record refers to default UVS table 0, but both pools are empty.
  f14.records = {{0xFE00, 0, std::nullopt}};
  auto dangling = encode_cmap_subtable(f14);
  ASSERT_FALSE(dangling.has_value());
  EXPECT_EQ(dangling.error().message, "table 'cmap': format 14 record uses a missing UVS table");
  CmapFormat8 f8;
  // is32 must hold exactly 8192 bytes, so 100 bytes are refused.
  f8.is32.resize(100);
  auto bad = encode_cmap_subtable(f8);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message,
            "table 'cmap': format 8 is32 array holds 100 bytes instead of 8192");
}

// ---- cross-checks with fontTools ----

struct Command {
  int status = -1;
  std::string out;
};

Command run(const std::string& command) {
  Command result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[65536];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string fixture_script() {
  // VEMO_SOURCE_DIR is pasted into the literal, so the script path is fixed at build time.
  return "/usr/bin/python3 '" VEMO_SOURCE_DIR "/tests/fixtures/cmapw_fonttools.py'";
}

std::filesystem::path temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "cmapw_XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, and a failure is recorded as a non-fatal expectation.
  const char* made = mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr);
  return made ? std::filesystem::path(made) : std::filesystem::temp_directory_path();
}

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

ByteVec read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return ByteVec(std::istreambuf_iterator<char>(in), {});
}

nlohmann::json decode_with_fonttools(const std::vector<std::filesystem::path>& files) {
  // All files go to one invocation. The callers read the result as one record list per file, in
  // argument order.
  std::string command = fixture_script() + " decode";
  for (const auto& f : files) command += " '" + f.string() + "'";
  const Command c = run(command);
  EXPECT_EQ(c.status, 0) << command;
  // Bad output parses to a discarded value instead of throwing, and the callers' is_array and size
  // checks then fail.
  return nlohmann::json::parse(c.out, nullptr, false);
}

// The pair list as fontTools reports it: mappings to glyph 0 left out.
nlohmann::json expected_map(const std::vector<CmapPair>& pairs, std::uint32_t max_cp) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [cp, g] : pairs) {
    if (cp <= max_cp && g != 0) out.push_back({cp, g});
  }
  return out;
}

TEST(CmapFontTools, CompiledPairListsDecodeToThePairsAndRecords) {
  const auto dir = temp_dir();
  // The first two lists repeat the worked format 4 cases. The last two are random, and one of them
  // reaches above the BMP.
  std::vector<std::vector<CmapPair>> lists = {
      {{0x41, 10}, {0x42, 11}, {0x43, 12}, {0x44, 50}, {0x45, 51}, {0x46, 70}},
      {{0x61, 5}, {0x62, 9}, {0x63, 2}, {0x64, 3}, {0x65, 4}, {0xFFFF, 0}},
      random_pairs(21, 5000, 0xFFFF),
      random_pairs(22, 9000, 0x10FFFF),
  };
  std::vector<std::filesystem::path> files;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    const CmapFormat4 f4 = format4_of(lists[i]);
    const CmapFormat12 f12 = build_format12_from_pairs(lists[i]);
    EditableCmap cmap;
    // The same format 4 and format 12 values go under both the Unicode and the Windows ids.
    cmap.records = {new_encoding_record(0, 3, f4), new_encoding_record(0, 4, f12),
                    new_encoding_record(3, 1, f4), new_encoding_record(3, 10, f12)};
    files.push_back(dir / ("pairs" + std::to_string(i) + ".cmap"));
    write_file(files.back(), compile_ok(cmap));
  }
  const nlohmann::json decoded = decode_with_fonttools(files);
  ASSERT_TRUE(decoded.is_array());
  ASSERT_EQ(decoded.size(), lists.size());
  for (std::size_t i = 0; i < lists.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& records = decoded[i];
    ASSERT_EQ(records.size(), 4u);
    const int ids[4][3] = {{0, 3, 4}, {0, 4, 12}, {3, 1, 4}, {3, 10, 12}};
    for (int r = 0; r < 4; ++r) {
      EXPECT_EQ(records[r]["platformID"], ids[r][0]);
      EXPECT_EQ(records[r]["encodingID"], ids[r][1]);
      EXPECT_EQ(records[r]["format"], ids[r][2]);
      EXPECT_EQ(records[r]["language"], 0);
      // fontTools never reads U+FFFF from format 4: it skips the closing segment.
      const std::uint32_t max_cp = ids[r][2] == 4 ? 0xFFFE : 0x10FFFF;
      EXPECT_EQ(records[r]["map"], expected_map(lists[i], max_cp));
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(CmapFontTools, CarriedOverSubtablesDecodeAsTheInput) {
  const auto dir = temp_dir();
  const auto font_path = dir / "formats.ttf";
  // The fixture writes a font whose cmap uses formats 0, 2, 4, 6, 12, 13 and 14, as the set check
  // below expects.
  ASSERT_EQ(run(fixture_script() + " formats-font '" + font_path.string() + "'").status, 0);
  const ByteVec font_bytes = read_file(font_path);
  auto font = open_font(font_bytes);
  ASSERT_TRUE(font.has_value());
  auto cmap = read_cmap(*font);
  ASSERT_TRUE(cmap.has_value());
  const EditableCmap carried = cmap_to_editable(*cmap);
  std::set<std::uint16_t> formats;
  for (const auto& r : carried.records) formats.insert(subtable_format(*r.subtable));
  EXPECT_EQ(formats, (std::set<std::uint16_t>{0, 2, 4, 6, 12, 13, 14}));
  const ByteVec compiled = compile_ok(carried);
  const auto out_path = dir / "carried.cmap";
  write_file(out_path, compiled);

  const nlohmann::json decoded = decode_with_fonttools({font_path, out_path});
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_EQ(decoded[0].size(), carried.records.size());
  // fontTools must decode the carried-over cmap to the very records it reads from the original
  // font.
  EXPECT_EQ(decoded[0], decoded[1]);
  // Checks every BMP code point, then every seventh code point above it.
  for (std::uint32_t cp = 0; cp <= 0x10FFFF; cp += (cp < 0x10000 ? 1 : 7)) {
    ASSERT_EQ(cmap_lookup(*cmap, cp), cmap_lookup(compiled, cp)) << std::hex << cp;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vemo::sfnt
