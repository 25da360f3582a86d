/*
 * Tests rebuild_cmap. It reads a compiled cmap, asks its Unicode records about each scalar value,
 * lays donor glyphs and assignments over the answers, and returns an EditableCmap with fresh
 * format 4 and format 12 subtables, plus counts of changed and already-mapped targets. Inputs are
 * built with the sfnt writer, which turns pair lists into format 4 or 12 subtables and compiles
 * records into bytes. Outputs are checked through record ids, re-encoded bytes and
 * sfnt::cmap_lookup on the compiled result. The synthetic cases pin record placement, stable
 * sorting, counting, surrogate skipping, glyph-count bounds and error messages. The last test
 * rebuilds installed system fonts and compares the result against a brute-force map, fontTools and
 * OTS.
 */
#include "remap/cmap_rebuild.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "sfnt/assemble.h"
#include "sfnt/cmap_write.h"
#include "sfnt/reader.h"

namespace vemo {
namespace {

using sfnt::CmapFormat0;
using sfnt::CmapFormat12;
using sfnt::CmapFormat13;
using sfnt::CmapFormat4;
using sfnt::CmapFormat6;
using sfnt::CmapPair;
using sfnt::CmapSubtable;
using sfnt::EditableCmap;
using ByteVec = std::vector<std::uint8_t>;
using Assignments = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
using Donors = std::map<std::uint32_t, std::uint32_t>;

// The double value() throws if the builder fails or if the pairs hold nothing up to U+FFFF, so
// this helper is only used with pair lists that reach into the BMP.
CmapFormat4 f4(const std::vector<CmapPair>& pairs) {
  return sfnt::build_cmap_from_pairs(pairs).value().value();
}
// This is the format 12 counterpart of f4. This builder returns the subtable directly and has no
// error path to unwrap.
CmapFormat12 f12(const std::vector<CmapPair>& pairs) {
  return sfnt::build_format12_from_pairs(pairs);
}

// Compiles (platformID, encodingID, subtable) triples into cmap bytes in the given record order.
// Each record goes through new_encoding_record, which turns platformID 7 into 5, as the sorting
// cases rely on.
ByteVec cmap_bytes(std::vector<std::tuple<std::uint16_t, std::uint16_t, CmapSubtable>> records) {
  EditableCmap cmap;
  for (auto& [p, e, s] : records)
    cmap.records.push_back(sfnt::new_encoding_record(p, e, std::move(s)));
  return sfnt::compile_cmap(cmap).value();
}

// Records a non-fatal failure with the error message, then falls back to an empty CmapRebuild. A
// failing case therefore reports once instead of throwing from value().
CmapRebuild rebuild_ok(const ByteVec& cmap, const Donors& donors, const Assignments& assignments) {
  auto result = rebuild_cmap(cmap, donors, assignments);
  EXPECT_TRUE(result.has_value()) << result.error().message;
  return result.value_or(CmapRebuild{});
}

// (platformID, encodingID, format) of every record, in order.
std::vector<std::tuple<int, int, int>> ids(const EditableCmap& cmap) {
  // Gives a compact view of the record layout, so that whole layouts can be compared with a single
  // EXPECT_EQ.
  std::vector<std::tuple<int, int, int>> out;
  for (const auto& r : cmap.records) {
    out.emplace_back(r.platformID, r.encodingID, sfnt::subtable_format(*r.subtable));
  }
  return out;
}

// Encodes one subtable on its own, so that subtables can be compared as bytes rather than field by
// field.
ByteVec encoded(const CmapSubtable& s) {
  return sfnt::encode_cmap_subtable(s).value();
}

// A cmap with the one subtable under (3, 1), for looking it up on its own.
ByteVec alone(const CmapSubtable& s) {
  return cmap_bytes({{3, 1, s}});
}

// Ascending BMP pairs serve as the input map for most tests. U+0041..U+0043 form one glyph run (2,
// 3, 4), the other pairs stand alone, and U+4E00 lies beyond the Latin range.
const std::vector<CmapPair> kLatin = {{0x20, 1}, {0x41, 2}, {0x42, 3},   {0x43, 4},
                                      {0x61, 9}, {0x62, 7}, {0x4E00, 20}};

TEST(CmapRebuild, ReplacesUnicodeSubtablesAndKeepsTheRest) {
  // A Macintosh format 6 record sits among the Unicode ones, so the test can show that it passes
  // through byte for byte while the Unicode records are rebuilt.
  const CmapFormat6 mac{0, 0x41, {5, 6, 7}};
  const ByteVec input =
      cmap_bytes({{0, 3, f4(kLatin)}, {1, 0, mac}, {3, 1, f4(kLatin)}, {3, 10, f12(kLatin)}});
  const Assignments assignments = {{0x44, 2}};
  const CmapRebuild r = rebuild_ok(input, {}, assignments);
  EXPECT_EQ(ids(r.cmap),
            (std::vector<std::tuple<int, int, int>>{{0, 3, 4}, {1, 0, 6}, {3, 1, 4}, {3, 10, 12}}));
  std::vector<CmapPair> expected = kLatin;
  // Index 4 falls just after U+0043, which keeps the expected list strictly ascending, as both
  // builders require.
  expected.insert(expected.begin() + 4, {0x44, 2});
  expected.push_back({0xFFFF, 0});  // answered by the input's closing segment
  EXPECT_EQ(encoded(*r.cmap.records[0].subtable), encoded(f4(expected)));
  EXPECT_EQ(encoded(*r.cmap.records[2].subtable), encoded(f4(expected)));
  EXPECT_EQ(encoded(*r.cmap.records[3].subtable), encoded(f12(expected)));
  EXPECT_EQ(encoded(*r.cmap.records[1].subtable), encoded(mac));
}

TEST(CmapRebuild, AppendsAndSortsRecords) {
  using Ids = std::vector<std::tuple<int, int, int>>;
  struct Case {
    const char* name;
    ByteVec input;
    Assignments assignments;
    Ids expected;
  };
  const CmapFormat6 other{0, 0x41, {5, 6, 7}};
  const std::vector<CmapPair> with_supplementary = {{0x41, 2}, {0x20000, 3}};
  // Each case gives the resulting (platformID, encodingID, format) triples in sorted order. The
  // lists show which Unicode records get appended and where the stable sort by ids places them. A
  // carried-over (3,1) format 12 comes before the appended (3,1) format 4, and an existing (0,x)
  // record of a builder's format receives that builder's new subtable.
  const std::vector<Case> cases = {
      {"symbol font, BMP only",
       cmap_bytes({{3, 0, f4(kLatin)}}),
       {{0xF041, 2}},
       Ids{{0, 3, 4}, {3, 0, 4}, {3, 1, 4}}},
      {"symbol font, supplementary assignment",
       cmap_bytes({{3, 0, f4(kLatin)}}),
       {{0x20001, 2}},
       Ids{{0, 3, 4}, {0, 4, 12}, {3, 0, 4}, {3, 1, 4}, {3, 10, 12}}},
      {"(3,1) holding format 12 keeps it; the appended (3,1) follows it",
       cmap_bytes({{3, 1, f12(with_supplementary)}}),
       {},
       Ids{{0, 3, 4}, {0, 4, 12}, {3, 1, 12}, {3, 1, 4}, {3, 10, 12}}},
      {"(3,10) holding format 4 keeps it",
       cmap_bytes({{3, 10, f4(kLatin)}}),
       {},
       Ids{{0, 3, 4}, {3, 1, 4}, {3, 10, 4}}},
      {"(0,4) format 12 receives the new one with BMP code points only",
       cmap_bytes({{0, 4, f12(kLatin)}, {3, 1, f4(kLatin)}}),
       {},
       Ids{{0, 4, 12}, {3, 1, 4}}},
      {"platformID 7 is written and sorted as 5",
       cmap_bytes({{7, 1, other}, {3, 1, f4(kLatin)}, {2, 9, other}}),
       {},
       Ids{{2, 9, 6}, {3, 1, 4}, {5, 1, 6}}},
      {"unsorted input is sorted; (0,x) of any encoding takes the new subtables",
       cmap_bytes({{3, 10, f12(kLatin)}, {0, 6, f4(kLatin)}, {1, 0, other}, {0, 1, f12(kLatin)}}),
       {},
       Ids{{0, 1, 12}, {0, 6, 4}, {1, 0, 6}, {3, 10, 12}}},
  };
  for (const Case& c : cases) {
    // All cases share one loop, so the trace names the case in any failure.
    SCOPED_TRACE(c.name);
    const CmapRebuild r = rebuild_ok(c.input, {}, c.assignments);
    EXPECT_EQ(ids(r.cmap), c.expected);
  }
}

TEST(CmapRebuild, StableSortKeepsRecordsWithEqualIdsInInputOrder) {
  // Enough records that an unstable sort would reorder equal keys.
  std::vector<std::tuple<std::uint16_t, std::uint16_t, CmapSubtable>> records;
  // Odd i gives a (3,2) record and even i a (1,0) record. Each holds a distinct format 6 whose
  // first_code records its position in the input.
  for (std::uint16_t i = 0; i < 60; ++i) {
    records.emplace_back(i % 2 ? 3 : 1, i % 2 ? 2 : 0, CmapFormat6{0, i, {5}});
  }
  // This is the only Unicode record. The count of 61 checked below shows that no other record is
  // appended next to it.
  records.emplace_back(0, 3, f4(kLatin));
  const CmapRebuild r = rebuild_ok(cmap_bytes(records), {}, {});
  ASSERT_EQ(r.cmap.records.size(), 61u);
  std::vector<std::uint16_t> mac, windows;
  for (const auto& record : r.cmap.records) {
    // first_code recovers each record's input position. Ascending order within each platform
    // therefore shows that records with equal ids kept their input order.
    if (const auto* t = std::get_if<CmapFormat6>(record.subtable.get())) {
      (record.platformID == 1 ? mac : windows).push_back(t->first_code);
    }
  }
  ASSERT_EQ(mac.size(), 30u);
  ASSERT_EQ(windows.size(), 30u);
  EXPECT_TRUE(std::is_sorted(mac.begin(), mac.end()));
  EXPECT_TRUE(std::is_sorted(windows.begin(), windows.end()));
  // The sorted layout puts the (0,3) record at 0, the thirty Mac records at 1..30 and the thirty
  // Windows records from 31 on.
  EXPECT_EQ(r.cmap.records[0].platformID, 0);
  EXPECT_EQ(r.cmap.records[1].platformID, 1);
  EXPECT_EQ(r.cmap.records[31].platformID, 3);
}

TEST(CmapRebuild, CountsChangedAndAlreadyMappedTargets) {
  const ByteVec input = cmap_bytes({{3, 1, f4(kLatin)}});
  const Assignments assignments = {
      {0x41, 2},    // already shows glyph 2
      {0x42, 9},    // held with another glyph
      {0x3042, 4},  // absent
      {0x61, 9},    // already
      {0x20, 0},    // held with glyph 1, set to 0
  };
  // Expected tally: U+0041 and U+0061 already show their glyphs, giving 2 already mapped. U+0042
  // changes glyph, U+3042 is new and U+0020 moves to glyph 0, giving 3 changed. Setting a held
  // code point to glyph 0 counts as a change.
  const CmapRebuild r = rebuild_ok(input, {}, assignments);
  EXPECT_EQ(r.cmap_already_mapped, 2u);
  EXPECT_EQ(r.cmap_changed, 3u);
  const ByteVec out = sfnt::compile_cmap(r.cmap).value();
  EXPECT_EQ(sfnt::cmap_lookup(out, 0x42), 9u);
  EXPECT_EQ(sfnt::cmap_lookup(out, 0x3042), 4u);
  EXPECT_EQ(sfnt::cmap_lookup(out, 0x43), 4u);  // untouched
}

TEST(CmapRebuild, DonorAdditionsReplaceGlyphZeroAndFeedTheTargets) {
  // A Unicode format 0 subtable listed first answers U+00B7 with glyph 0.
  CmapFormat0 latin;
  latin.glyph_id_array[0x41] = 2;
  // The format 0 array is zero except at 0x41. Because the record is listed first, its zero at
  // U+00B7 is the input's answer, hiding the glyph 8 in the (3,1) record.
  const ByteVec input = cmap_bytes({{0, 3, latin}, {3, 1, f4({{0xB7, 8}, {0x4E00, 20}})}});
  ASSERT_EQ(sfnt::cmap_lookup(input, 0xB7), 0u);
  // U+4E00 already maps to 20 in the input, and U+9019 is not mapped at all. The lookups below
  // show the donor glyph at both.
  const Donors donors = {{0xB7, 77}, {0x4E00, 78}, {0x9019, 79}};
  const CmapRebuild r = rebuild_ok(input, donors, {{0x30FB, 77}});
  // Only the single assignment is counted. The three donor additions leave cmap_changed alone.
  EXPECT_EQ(r.cmap_changed, 1u);
  // The carried-over format 0 record still comes first; the new subtable holds the donor glyphs.
  ASSERT_EQ(ids(r.cmap), (std::vector<std::tuple<int, int, int>>{{0, 3, 0}, {3, 1, 4}}));
  const ByteVec new4 = alone(*r.cmap.records[1].subtable);
  EXPECT_EQ(sfnt::cmap_lookup(new4, 0xB7), 77u);
  EXPECT_EQ(sfnt::cmap_lookup(new4, 0x30FB), 77u);
  EXPECT_EQ(sfnt::cmap_lookup(new4, 0x4E00), 78u);
  EXPECT_EQ(sfnt::cmap_lookup(new4, 0x9019), 79u);
  EXPECT_EQ(sfnt::cmap_lookup(new4, 0x41), 2u);  // from the format 0 subtable
}

TEST(CmapRebuild, MacintoshFormat0FirstIsCarriedOverButNeverAsked) {
  CmapFormat0 mac;
  // Every third entry is zero, and every other entry maps i to glyph i. Any answer taken from this
  // table below 256 would therefore show up in the loop that follows.
  for (int i = 0; i < 256; ++i) mac.glyph_id_array[i] = std::uint8_t(i % 3 == 0 ? 0 : i);
  const std::vector<CmapPair> windows = {{0x41, 500}, {0xB7, 503}, {0x100, 501}, {0x10000, 502}};
  const ByteVec input = cmap_bytes({{1, 0, mac}, {3, 1, f4(windows)}, {3, 10, f12(windows)}});
  const CmapRebuild r = rebuild_ok(input, {}, {});
  ASSERT_EQ(ids(r.cmap),
            (std::vector<std::tuple<int, int, int>>{{1, 0, 0}, {3, 1, 4}, {3, 10, 12}}));
  // The Mac record comes through as the very same bytes.
  EXPECT_EQ(encoded(*r.cmap.records[0].subtable), encoded(mac));
  const ByteVec new12 = alone(*r.cmap.records[2].subtable);
  const ByteVec new4 = alone(*r.cmap.records[1].subtable);
  // The low code points are the Windows subtable's: A and U+00B7, nothing from the Mac table.
  for (std::uint32_t cp = 0; cp < 256; ++cp) {
    // Only U+0041 and U+00B7 have answers below 256. Every other low code point must stay unmapped
    // in both new subtables.
    const std::optional<std::uint32_t> expected = cp == 0x41   ? 500u
                                                  : cp == 0xB7 ? std::optional<std::uint32_t>(503u)
                                                               : std::nullopt;
    EXPECT_EQ(sfnt::cmap_lookup(new12, cp), expected) << cp;
    EXPECT_EQ(sfnt::cmap_lookup(new4, cp), expected) << cp;
  }
  EXPECT_EQ(sfnt::cmap_lookup(new12, 0x100), 501u);
  EXPECT_EQ(sfnt::cmap_lookup(new12, 0x10000), 502u);
}

TEST(CmapRebuild, InputClosingSegmentGivesUffffGlyphZero) {
  const ByteVec input = cmap_bytes({{3, 1, f4(kLatin)}, {3, 10, f12(kLatin)}});
  const CmapRebuild r = rebuild_ok(input, {}, {});
  // The input's closing segment answers U+FFFF with glyph 0. That answer becomes its own trailing
  // group in the new format 12 subtable.
  const auto& groups = std::get<CmapFormat12>(*r.cmap.records.at(1).subtable).groups;
  ASSERT_FALSE(groups.empty());
  EXPECT_EQ(groups.back(), (sfnt::CmapGroup{0xFFFF, 0xFFFF, 0}));
  const auto& segments = std::get<CmapFormat4>(*r.cmap.records.at(0).subtable).segments;
  // Exactly one segment may end at U+FFFF. It must be the closing segment, which also starts there
  // and whose idDelta of 1 wraps 0xFFFF to glyph 0.
  int ending_at_ffff = 0;
  for (const auto& s : segments) ending_at_ffff += s.end_code == 0xFFFF;
  EXPECT_EQ(ending_at_ffff, 1);
  EXPECT_EQ(segments.back().start_code, 0xFFFF);
  EXPECT_EQ(segments.back().id_delta, 1);
}

TEST(CmapRebuild, WithoutAssignmentsTheNewSubtablesReproduceTheInput) {
  std::vector<CmapPair> pairs;
  // cp * 7 % 95 + 1 permutes the glyphs 1..95 over U+0020..U+007E, so neighbours rarely continue a
  // glyph run. The 32 supplementary code points form one run starting at glyph 200.
  for (std::uint32_t cp = 0x20; cp < 0x7F; ++cp) pairs.emplace_back(cp, cp * 7 % 95 + 1);
  for (std::uint32_t cp = 0x1D400; cp < 0x1D420; ++cp) pairs.emplace_back(cp, cp - 0x1D400 + 200);
  // The format 4 input gets only the BMP part, while the format 12 input holds every pair.
  std::vector<CmapPair> bmp;
  for (const auto& p : pairs) {
    if (p.first <= 0xFFFF) bmp.push_back(p);
  }
  const ByteVec input = cmap_bytes({{3, 1, f4(bmp)}, {3, 10, f12(pairs)}});
  const CmapRebuild r = rebuild_ok(input, {}, {});
  EXPECT_EQ(r.cmap_changed, 0u);
  EXPECT_EQ(r.cmap_already_mapped, 0u);
  const ByteVec out = sfnt::compile_cmap(r.cmap).value();
  // The last record holds the new format 12 subtable. Compiled alone under (3,1), it must answer
  // every scalar value exactly as the whole input does.
  const ByteVec new12 = alone(*r.cmap.records.back().subtable);
  for (std::uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Jumping from U+D800 to U+E000 leaves out the surrogates, which are not scalar values.
    if (cp == 0xD800) cp = 0xE000;
    ASSERT_EQ(sfnt::cmap_lookup(out, cp), sfnt::cmap_lookup(input, cp)) << std::hex << cp;
    ASSERT_EQ(sfnt::cmap_lookup(new12, cp), sfnt::cmap_lookup(input, cp)) << std::hex << cp;
  }
}

TEST(CmapRebuild, ProbeSkipsSurrogates) {
  const ByteVec input =
      cmap_bytes({{3, 10, CmapFormat13{0, {{0xD7F0, 0xE00F, 5}}}}, {0, 4, f12({{0x10000, 9}})}});
  ASSERT_EQ(sfnt::cmap_lookup(input, 0xD800), 5u);
  const CmapRebuild r = rebuild_ok(input, {}, {});
  ASSERT_EQ(ids(r.cmap), (std::vector<std::tuple<int, int, int>>{
                             {0, 3, 4}, {0, 4, 12}, {3, 1, 4}, {3, 10, 13}}));
  const auto& groups = std::get<CmapFormat12>(*r.cmap.records[1].subtable).groups;
  // Format 13 gives every code point the same glyph, while a format 12 group needs consecutive
  // glyphs. Each of U+D7F0..U+D7FF and U+E000..U+E00F therefore becomes a group of its own (16 +
  // 16), plus one group for U+10000.
  EXPECT_EQ(groups.size(), 16u + 16 + 1);
  for (const auto& g : groups) {
    EXPECT_TRUE(g.end_char_code < 0xD800 || g.start_char_code > 0xDFFF) << g.start_char_code;
  }
  const ByteVec new4 = alone(*r.cmap.records[0].subtable);
  // U+D800 stays unmapped, while its neighbours on both sides keep glyph 5.
  EXPECT_FALSE(sfnt::cmap_lookup(new4, 0xD800).has_value());
  EXPECT_EQ(sfnt::cmap_lookup(new4, 0xD7FF), 5u);
  EXPECT_EQ(sfnt::cmap_lookup(new4, 0xE000), 5u);
}

// Records that share one subtable are asked once: with 30,000 of them in front of the record
// that answers, walking every record for each of the 1.1 million scalar values would take hours.
TEST(CmapRebuild, ManyRecordsSharingASubtableProbeOnce) {
  std::vector<std::tuple<std::uint16_t, std::uint16_t, CmapSubtable>> records;
  // All 30,000 records hold identical subtables. compile_cmap stores them once, so the compiled
  // table has only two distinct subtable offsets, which the assertion checks.
  for (int i = 0; i < 30000; ++i) records.emplace_back(0, 4, f12({{0x10FFFF, 3}}));
  std::vector<CmapPair> latin;
  for (std::uint32_t cp = 0x41; cp <= 0x5A; ++cp) latin.emplace_back(cp, cp - 0x40);
  records.emplace_back(3, 1, f4(latin));
  const ByteVec input = cmap_bytes(std::move(records));
  ASSERT_EQ(sfnt::cmap_subtable_offsets(input).size(), 2u);

  const CmapRebuild r = rebuild_ok(input, {}, {});
  ASSERT_EQ(ids(r.cmap).front(), (std::tuple<int, int, int>{0, 4, 12}));
  const ByteVec new12 = alone(*r.cmap.records.front().subtable);
  // The samples cover both edges of the Latin run, U+FFFF, and the top of the code space, where
  // the shared subtable maps U+10FFFF to 3.
  for (const std::uint32_t cp : {0x40u, 0x41u, 0x5Au, 0x5Bu, 0xFFFFu, 0x10FFFEu, 0x10FFFFu}) {
    EXPECT_EQ(sfnt::cmap_lookup(new12, cp), sfnt::cmap_lookup(input, cp)) << std::hex << cp;
  }
}

TEST(CmapRebuild, Failures) {
  struct Case {
    const char* name;
    ByteVec input;
    Assignments assignments;
    std::string message;
  };
  // Each case fails while the new format 4 subtable is being built. The messages pass through
  // unchanged, covering a missing BMP subtable (including a bare header with zero records), the
  // 65535 glyph-id limit and the 65535-byte length limit.
  const std::vector<Case> cases = {
      {"nothing up to U+FFFF",
       cmap_bytes({{3, 10, f12({{0x20000, 4}})}}),
       {},
       "generated cmap has no BMP format 4 subtable"},
      {"empty cmap", ByteVec{0, 0, 0, 0}, {}, "generated cmap has no BMP format 4 subtable"},
      {"glyph id above 65535 from a format 12 subtable",
       cmap_bytes({{3, 10, f12({{0x41, 3}, {0x20000, 70000}})}}),
       {},
       "cannot encode cmap format 4 subtable: glyph id 70000 of U+20000 exceeds 65535"},
      {"format 13 over the whole repertoire",
       cmap_bytes({{3, 10, CmapFormat13{0, {{0, 0x10FFFF, 1}}}}}),
       {},
       "cannot encode cmap format 4 subtable: length 127014 bytes exceeds 65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No donors and no glyph count are given, so the input alone drives the failure.
    auto result = rebuild_cmap(c.input, {}, c.assignments);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, c.message);
  }
}

// An input answer at or past the glyph count is no answer: the next record may answer, and the
// new subtables never hold a glyph the font does not have.
TEST(CmapRebuild, InputAnswersPastTheGlyphCountAreLeftOut) {
  // For U+0042 and U+0043, the (3,1) record answers first with 9 and 12, and the (3,10) record
  // answers next with 5 and 10.
  const ByteVec input = cmap_bytes({{3, 1, f4({{0x41, 2}, {0x42, 9}, {0x43, 12}, {0x4E00, 3}})},
                                    {3, 10, f12({{0x42, 5}, {0x43, 10}})}});
  struct Case {
    const char* name;
    std::optional<std::uint32_t> count;
    std::vector<CmapPair> pairs;
  };
  // With 9 glyphs, U+0042 falls back to 5 and U+0043 has no answer under the limit. With 11,
  // glyphs 9 and 10 pass but 12 does not. Without a count, every first answer stands. U+FFFF to
  // glyph 0 comes from the closing segment in all three cases.
  const std::vector<Case> cases = {
      {"nine glyphs", 9u, {{0x41, 2}, {0x42, 5}, {0x4E00, 3}, {0xFFFF, 0}}},
      {"eleven glyphs", 11u, {{0x41, 2}, {0x42, 9}, {0x43, 10}, {0x4E00, 3}, {0xFFFF, 0}}},
      {"count unknown", std::nullopt, {{0x41, 2}, {0x42, 9}, {0x43, 12}, {0x4E00, 3}, {0xFFFF, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fourth argument is the glyph count, and nullopt switches the bound off.
    auto r = rebuild_cmap(input, {}, {}, c.count);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    const ByteVec out = sfnt::compile_cmap(r->cmap).value();
    EXPECT_EQ(cmap_answers(out), c.pairs);
  }
  // Donor glyphs are appended behind the input's glyphs, so only input answers are bounded.
  const Assignments assignments = {{0x30FB, 10}};
  // Glyph 10 is past the limit of 9 but comes from a donor and an assignment, and it still lands
  // on U+30FB.
  auto donor = rebuild_cmap(input, {{0xB7, 10}}, assignments, 9u);
  ASSERT_TRUE(donor.has_value()) << donor.error().message;
  EXPECT_EQ(sfnt::cmap_lookup(sfnt::compile_cmap(donor->cmap).value(), 0x30FB), 10u);
}

// ---- real fonts: the rebuilt cmap against an independent recomputation, fontTools and OTS ----

struct Command {
  // Holds the command's exit code, or -1 when popen fails or the child did not exit normally.
  int status = -1;
  // Holds what the command wrote to standard output. Standard error is included only when the
  // command redirects it.
  std::string out;
};

Command run(const std::string& command) {
  Command result;
  // Reads the pipe to its end before pclose, so the whole output is kept before the child's status
  // is collected.
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[65536];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

ByteVec read_file(const std::filesystem::path& path) {
  // A missing or unreadable file gives an empty vector rather than an error.
  std::ifstream in(path, std::ios::binary);
  return ByteVec(std::istreambuf_iterator<char>(in), {});
}

// The pairs as fontTools reports them (mappings to glyph 0 left out).
nlohmann::json as_decoded(const std::map<std::uint32_t, std::uint32_t>& map, std::uint32_t max_cp) {
  // Builds an array of [code point, glyph] arrays in ascending code point order, which is the
  // order std::map iterates in.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [cp, g] : map) {
    if (cp <= max_cp && g != 0) out.push_back({cp, g});
  }
  return out;
}

TEST(CmapRebuildRealFonts, MatchesAnIndependentMapAndPassesFontToolsAndOts) {
  // Fonts come from fixed system paths. Absent ones are skipped, and the whole test is skipped if
  // none is present.
  const std::filesystem::path fonts[] = {
      "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf",
      "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
      "/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf",
  };
  // mkdtemp replaces the XXXXXX in place, so the string is passed as mutable data and then used as
  // the directory path.
  std::string pattern = (std::filesystem::temp_directory_path() / "cmapw_XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  int checked = 0;
  for (const auto& path : fonts) {
    if (!std::filesystem::exists(path)) continue;
    SCOPED_TRACE(path.string());
    const ByteVec bytes = read_file(path);
    auto font = sfnt::open_font(bytes);
    ASSERT_TRUE(font.has_value());
    auto cmap = sfnt::read_cmap(*font);
    ASSERT_TRUE(cmap.has_value());

    // Kana targets take the glyphs of ideographs the font has; private-use targets are new.
    Assignments assignments;
    // Targets U+3041..U+3096 take the glyphs of ideographs sampled every 97 code points from
    // U+4E00. Those with i < 5 also go to U+E000..U+E004. An unmapped or glyph-0 ideograph gives
    // no assignment.
    for (std::uint32_t i = 0; i < 86; ++i) {
      const auto glyph = sfnt::cmap_lookup(*cmap, 0x4E00 + 97 * i);
      if (glyph && *glyph != 0) assignments.emplace_back(0x3041 + i, *glyph);
      if (glyph && *glyph != 0 && i < 5) assignments.emplace_back(0xE000 + i, *glyph);
    }
    // Requires the sampled ideographs to yield enough assignments that the comparison covers a
    // fair number of targets.
    ASSERT_GT(assignments.size(), 20u);

    // The time is only printed, never asserted.
    const auto start = std::chrono::steady_clock::now();
    auto rebuilt = rebuild_cmap(*cmap, {}, assignments);
    const auto elapsed =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().message;
    std::printf("rebuild_cmap %s: %.1f ms\n", path.filename().c_str(), elapsed.count());

    // The brute-force expected map asks the original cmap about every scalar value, then lays each
    // assignment over the result. A target already showing its glyph counts as already mapped, and
    // every other target counts as changed.
    std::map<std::uint32_t, std::uint32_t> expected;
    for (std::uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      if (const auto g = sfnt::cmap_lookup(*cmap, cp)) expected[cp] = *g;
    }
    std::uint64_t already = 0;
    for (const auto& [t, g] : assignments) {
      const auto it = expected.find(t);
      already += it != expected.end() && it->second == g;
      expected[t] = g;
    }
    EXPECT_EQ(rebuilt->cmap_already_mapped, already);
    EXPECT_EQ(rebuilt->cmap_changed, assignments.size() - already);

    // The font is reassembled from the rebuilt cmap plus every other table copied raw. DSIG is
    // left out along with the old cmap.
    sfnt::FontAssembler assembler;
    ASSERT_TRUE(sfnt::assembler_add_compiled_table(assembler, rebuilt->cmap).has_value());
    const auto records = sfnt::list_table_records(*font);
    ASSERT_TRUE(records.has_value());
    for (const auto& record : *records) {
      if (record.tag == sfnt::make_tag("cmap") || record.tag == sfnt::make_tag("DSIG")) continue;
      sfnt::assembler_add_raw_table(assembler, record.tag,
                                    sfnt::table_data(*font, record.tag).value());
    }
    const ByteVec output = sfnt::assemble_font_file(assembler).value();
    const auto out_path = dir / path.filename();
    std::ofstream(out_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(output.data()), std::streamsize(output.size()));

    // OTS sanitizes the new font. Its standard error is folded into the output, so the message
    // appears on failure.
    const Command ots =
        run("ots-sanitize '" + out_path.string() + "' '" + (dir / "ots.ttf").string() + "' 2>&1");
    EXPECT_EQ(ots.status, 0) << ots.out;
    // The fixture decodes the original font and the new one. Its output is read as a JSON array
    // holding the two record lists.
    const Command decoded =
        run("/usr/bin/python3 '" VEMO_SOURCE_DIR "/tests/fixtures/cmapw_fonttools.py' decode '" +
            path.string() + "' '" + out_path.string() + "'");
    ASSERT_EQ(decoded.status, 0);
    // Parsing without exceptions yields a discarded value on bad output. That fails the is_array
    // check instead of throwing.
    const auto lists = nlohmann::json::parse(decoded.out, nullptr, false);
    ASSERT_TRUE(lists.is_array() && lists.size() == 2);
    const auto& in_records = lists[0];
    const auto& out_records = lists[1];
    ASSERT_EQ(out_records.size(), rebuilt->cmap.records.size());
    bool saw_format4 = false;
    for (const auto& r : out_records) {
      const int p = r["platformID"], e = r["encodingID"], f = r["format"];
      SCOPED_TRACE(std::to_string(p) + "," + std::to_string(e) + " format " + std::to_string(f));
      // Unicode format 4 records must hold the expected map up to U+FFFE, and Unicode format 12
      // records the whole map. Any other record must equal some record of the input font.
      if (f == 4 && (p == 0 || (p == 3 && e == 1))) {
        saw_format4 = true;
        EXPECT_EQ(r["map"], as_decoded(expected, 0xFFFE));
      } else if (f == 12 && (p == 0 || (p == 3 && e == 10))) {
        EXPECT_EQ(r["map"], as_decoded(expected, 0x10FFFF));
      } else {
        bool carried = false;
        for (const auto& in : in_records) carried = carried || in == r;
        EXPECT_TRUE(carried);
      }
    }
    EXPECT_TRUE(saw_format4);
    ++checked;
  }
  std::filesystem::remove_all(dir);
  if (checked == 0) GTEST_SKIP() << "none of the Debian test fonts is installed";
}

}  // namespace
}  // namespace vemo
