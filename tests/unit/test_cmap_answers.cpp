// cmap_answers against the probe it replaced: asking cmap_lookup for every scalar value.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cmap_bytes.h"
#include "remap/cmap_rebuild.h"
#include "sfnt/reader.h"

namespace vemo {
namespace {

using sfnt::CmapPair;
using test::ByteVec;
using test::Group;
using test::groups_format;
using test::put16;
using test::put32;

// The reference: every scalar value asked in turn, as the rebuild did before.
std::vector<CmapPair> probe(sfnt::Bytes cmap, std::optional<std::uint32_t> glyph_count) {
  // Walks every scalar value in ascending order, so the result is sorted by code point. Jumping
  // from 0xD800 straight to 0xE000 skips the surrogates U+D800..U+DFFF. The 32-bit counter ends
  // one past 0x10FFFF without wrapping.
  std::vector<CmapPair> out;
  for (std::uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp == 0xD800) cp = 0xE000;
    if (const auto glyph = sfnt::cmap_lookup(cmap, cp, glyph_count)) out.emplace_back(cp, *glyph);
  }
  return out;
}

// A record points at its subtable, or at `raw_offset` when the subtable is empty.
struct Record {
  ByteVec subtable;
  std::uint32_t raw_offset = 0;
};

// Records (platform 3, encoding 1) in order, their subtables in order, then `tail`.
ByteVec cmap_of(const std::vector<Record>& records, const ByteVec& tail = {}) {
  // Builds a cmap header with version 0 and the record count, then one 8-byte record per entry.
  // The subtables follow, packed back to back from the first byte after the records.
  ByteVec out;
  put16(out, 0);
  put16(out, std::uint16_t(records.size()));
  // The first subtable starts after the 4-byte header and 8 bytes per record. With two records and
  // a 10-byte first subtable, the offsets come out as 20 and 30.
  std::uint32_t pos = 4 + 8 * std::uint32_t(records.size());
  for (const Record& r : records) {
    put16(out, 3);
    put16(out, 1);
    put32(out, r.subtable.empty() ? r.raw_offset : pos);
    pos += std::uint32_t(r.subtable.size());
  }
  for (const Record& r : records) out.insert(out.end(), r.subtable.begin(), r.subtable.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// The cmap with the (platform, encoding) of its first records replaced, in order.
ByteVec with_ids(ByteVec cmap, const std::vector<std::pair<std::uint16_t, std::uint16_t>>& ids) {
  // Overwrites the big-endian platform and encoding words of record i, which sit at 4 + 8*i. The
  // cmap must hold at least `ids.size()` records.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::size_t at = 4 + 8 * i;
    cmap[at] = std::uint8_t(ids[i].first >> 8);
    cmap[at + 1] = std::uint8_t(ids[i].first);
    cmap[at + 2] = std::uint8_t(ids[i].second >> 8);
    cmap[at + 3] = std::uint8_t(ids[i].second);
  }
  return cmap;
}

// Format 4 from its raw arrays: nothing is sorted or checked, as a hostile font would have it.
struct Format4 {
  std::vector<std::uint16_t> ends, starts, deltas, range_offsets, glyphs;
};
ByteVec format4(const Format4& f) {
  // Writes the header with length, language, searchRange, entrySelector and rangeShift all 0, and
  // segCountX2 taken from `ends` alone. Then come ends, the reserved pad word, starts, deltas,
  // range offsets and the glyph array, each at its own length, so the arrays may disagree in size.
  ByteVec out;
  put16(out, 4);
  put16(out, 0);
  put16(out, 0);
  put16(out, std::uint16_t(2 * f.ends.size()));
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  for (auto v : f.ends) put16(out, v);
  put16(out, 0);
  for (auto v : f.starts) put16(out, v);
  for (auto v : f.deltas) put16(out, v);
  for (auto v : f.range_offsets) put16(out, v);
  for (auto v : f.glyphs) put16(out, v);
  return out;
}

ByteVec format0(std::uint8_t step) {
  // Writes format 0 with length 262 and language 0, then 256 one-byte glyph ids. Each id is c*step
  // modulo 256, so code 0 always maps to glyph 0. With step 3, code 86 gives 258, which wraps to
  // glyph 2.
  ByteVec out;
  put16(out, 0);
  put16(out, 262);
  put16(out, 0);
  for (int c = 0; c < 256; ++c) out.push_back(std::uint8_t(c * step));
  return out;
}

ByteVec format6(std::uint16_t first, std::uint16_t count,
                const std::vector<std::uint16_t>& glyphs) {
  // Writes the header, firstCode and entryCount, then `glyphs`. `count` may differ from the list,
  // so entries can run past the subtable into whatever bytes follow.
  ByteVec out;
  put16(out, 6);
  put16(out, 0);
  put16(out, 0);
  put16(out, first);
  put16(out, count);
  for (auto g : glyphs) put16(out, g);
  return out;
}

ByteVec format10(std::uint32_t first, std::uint32_t count,
                 const std::vector<std::uint16_t>& glyphs) {
  // Writes a 16-bit reserved word, then a 32-bit length and language (both 0), then startCharCode
  // and numChars, then the 16-bit glyph ids.
  ByteVec out;
  put16(out, 10);
  put16(out, 0);
  put32(out, 0);
  put32(out, 0);
  put32(out, first);
  put32(out, count);
  for (auto g : glyphs) put16(out, g);
  return out;
}

void expect_same_as_probe(const ByteVec& cmap, const std::string& name,
                          std::optional<std::uint32_t> glyph_count = std::nullopt) {
  // The probe is recomputed on every call, and each call asks the lookup about roughly 1.1 million
  // values. Callers keep their cmaps small or few. ASSERT stops at the first differing pair and
  // reports its index and code point in hex.
  SCOPED_TRACE(name);
  const std::vector<CmapPair> expected = probe(cmap, glyph_count);
  const std::vector<CmapPair> got = cmap_answers(cmap, glyph_count);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i], expected[i]) << "pair " << i << " U+" << std::hex << expected[i].first;
  }
}

TEST(CmapAnswers, CraftedCmapsAgreeWithTheProbe) {
  struct Case {
    const char* name;
    ByteVec cmap;
  };
  // Used as the tail of the last case, so truncated and unknown headers are followed by zero bytes
  // instead of the end of the cmap.
  const ByteVec zeros(4096, 0);
  // Each case is a malformed or edge-case cmap, judged only by whether cmap_answers gives exactly
  // the probe's pairs. The code does not decide what the right answer is.
  const std::vector<Case> cases = {
      {"empty", cmap_of({})},
      {"too short for its records", ByteVec{0, 0, 0, 3, 0, 3, 0, 1}},
      {"format 0 answers all 256, glyph 0 too", cmap_of({{format0(3)}})},
      {"format 0 one byte short", [] {
         // Dropping the last byte leaves 255 of the 256 glyph bytes, so code 255's entry is
         // missing.
         ByteVec c = cmap_of({{format0(1)}});
         c.pop_back();
         return c;
       }()},
      {"format 4 deltas, wrap and glyph 0 from a delta",
       cmap_of({{format4({{0x7A, 0x4E10, 0xFFFF},
                          {0x41, 0x4E00, 0xFFFF},
                          {0xFFC0, 0x0100, 1},
                          {0, 0, 0},
                          {}})}})},
      {"format 4 glyph array: zeros, clamp below 0, past the array",
       cmap_of({{format4({{0x30, 0x60, 0x2000, 0xFFFF},
                          {0x20, 0x50, 0x1000, 0xFFFF},
                          {0, 5, 0xFFF0, 1},
                          {8, 2, 0, 0},
                          {7, 0, 9, 0, 0, 3, 0xFFFF, 11}})}})},
      {"format 4 range offset that points before the array reads entry 0",
       cmap_of({{format4({{0x90, 0xFFFF}, {0x80, 0xFFFF}, {3, 1}, {1, 0}, {42, 43}})}})},
      {"format 4 range offset reading into the next subtable and the tail",
       cmap_of({{format4({{0x2FFF, 0xFFFF}, {0x2000, 0xFFFF}, {0, 1}, {4, 0}, {}})},
                {groups_format(12, {{0x2100, 0x2200, 7}})}},
               ByteVec(300, 1))},
      {"format 4 unsorted and repeated end codes",
       cmap_of({{format4({{0x500, 0x100, 0x300, 0x300, 0x50, 0xFFFF},
                          {0x400, 0x80, 0x200, 0x250, 0x10, 0xFFFF},
                          {1, 2, 3, 4, 5, 1},
                          {0, 0, 0, 0, 0, 0},
                          {}})}})},
      {"format 4 start above end and overlapping segments",
       cmap_of({{format4({{0x100, 0x200, 0x300},
                          {0x180, 0x050, 0x150},
                          {1, 2, 3},
                          {0, 0, 0},
                          {}})}})},
      {"format 4 arrays past the cmap", [] {
         // The two range offsets are the last four bytes. Erasing three leaves one byte of the
         // first offset and none of the second.
         ByteVec c = cmap_of({{format4({{0x100, 0xFFFF}, {0x10, 0xFFFF}, {1, 1}, {0, 0}, {}})}});
         c.erase(c.end() - 3, c.end());
         return c;
       }()},
      {"format 4 without segments", cmap_of({{format4({})}})},
      {"format 4 over the surrogates",
       cmap_of({{format4({{0xE0FF, 0xFFFF}, {0xD700, 0xFFFF}, {5, 1}, {0, 0}, {}})}})},
      {"format 6 with a zero entry, and one past the cmap",
       cmap_of({{format6(0x41, 4, {3, 0, 5, 6})}, {format6(0x20, 3, {9, 9})}})},
      {"format 6 running past U+FFFF", cmap_of({{format6(0xFFFE, 4, {1, 2, 3, 4})}})},
      {"format 6 with no entries", cmap_of({{format6(0x41, 0, {})}})},
      {"format 10 beyond the BMP and beyond U+10FFFF",
       cmap_of({{format10(0x10FFFD, 5, {1, 2, 3, 4, 5})}, {format10(0x1F000, 2, {8, 0})}})},
      {"format 12 unsorted, overlapping, start above end, glyph wrap",
       cmap_of({{groups_format(12, {{0x20000, 0x20010, 5},
                             {0x41, 0x5A, 0xFFFFFFF0},
                             {0x30, 0x20, 9},
                             {0x10FFF0, 0xFFFFFFFF, 77},
                             {0x4E00, 0x4E05, 0}})}})},
      {"format 13 over the surrogates and the top",
       cmap_of({{groups_format(13, {{0xD000, 0xE010, 4}, {0x10FF00, 0x10FFFF, 6}})}})},
      {"format 12 whose groups run past the cmap", [] {
         // One byte short of what the subtable's groups need.
         ByteVec c = cmap_of({{groups_format(12, {{0x41, 0x42, 1}})}});
         c.pop_back();
         return c;
       }()},
      {"first answer wins across formats",
       cmap_of({{format6(0x40, 3, {0, 0, 0})},
                {format4({{0x45, 0xFFFF}, {0x41, 0xFFFF}, {10, 1}, {0, 0}, {}})},
                {groups_format(12, {{0x30, 0x10FFFF, 100}})},
                {format0(1)}})},
      {"unusable offsets and a repeated subtable",
       cmap_of({{{}, 0}, {{}, 0xFFFFFF}, {groups_format(12, {{0x61, 0x62, 3}})}, {{}, 28}, {{}, 27}},
               ByteVec{0, 4})},
      {"unknown formats and truncated headers",
       cmap_of({{ByteVec{0, 2, 0, 0}}, {ByteVec{0, 14, 1, 2, 3}}, {ByteVec{0, 8}},
                {groups_format(12, {{0x100, 0x101, 1}})}},
               zeros)},
  };
  // Every case is checked, with its name scoped into any failure.
  for (const Case& c : cases) expect_same_as_probe(c.cmap, c.name);
}

// Random cmaps of every supported format, ranges drawn near the edges that matter (the first
// 256, the surrogates, U+FFFF, the planes' ends), offsets sometimes pointing anywhere.
TEST(CmapAnswers, RandomCmapsAgreeWithTheProbe) {
  // The fixed seed makes every round reproducible. A failure names its round.
  std::mt19937 rng(20261217);
  // Uniform in [0, n-1]. n must be at least 1.
  const auto pick = [&](std::uint32_t n) {
    return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng);
  };
  const std::uint32_t anchors[] = {0, 0x100, 0xD7F0, 0xDFF0, 0xFFE0, 0x10000, 0x10FFE0};
  // An anchor plus 0..0x2F, so ranges cross the edges. For example 0xD7F0 + 0x2F reaches 0xD81F
  // inside the surrogates, and 0x10FFE0 + 0x2F reaches 0x11000F, past U+10FFFF.
  const auto near = [&] { return anchors[pick(7)] + pick(0x30); };
  for (int round = 0; round < 60; ++round) {
    std::vector<Record> records;
    const std::uint32_t count = 1 + pick(4);
    for (std::uint32_t r = 0; r < count; ++r) {
      // Case 0 gives format 0, cases 1 and 2 give format 4 (twice as likely), case 3 gives format
      // 6, case 4 gives format 10, and the rest give format 12 or 13 groups.
      switch (pick(7)) {
        case 0:
          // A step of 0 maps all 256 codes to glyph 0.
          records.push_back({format0(std::uint8_t(pick(7)))});
          break;
        case 1:
        case 2: {
          Format4 f;
          const std::uint32_t segs = 1 + pick(5);
          for (std::uint32_t s = 0; s < segs; ++s) {
            // Format 4 codes are 16-bit, so anchors above the BMP collapse to 0xFFFF.
            const std::uint32_t start = std::min<std::uint32_t>(near(), 0xFFFF);
            f.starts.push_back(std::uint16_t(start));
            f.ends.push_back(std::uint16_t(std::min<std::uint32_t>(start + pick(0x40), 0xFFFF)));
            // One delta in three is zero. The others are the low 16 bits of a random word.
            f.deltas.push_back(std::uint16_t(pick(3) == 0 ? 0 : rng()));
            // Half the segments read from the glyph array, through an even offset of 0..78 bytes.
            f.range_offsets.push_back(std::uint16_t(pick(2) == 0 ? 0 : 2 * pick(40)));
          }
          // Sorting the ends alone detaches them from their starts, so a segment can start above
          // its end or overlap another.
          if (pick(2) == 0) std::sort(f.ends.begin(), f.ends.end());
          // Between 0 and 59 glyph entries, a third of them zero and the rest below 500.
          for (std::uint32_t g = pick(60); g > 0; --g)
            f.glyphs.push_back(std::uint16_t(pick(3) == 0 ? 0 : pick(500)));
          records.push_back({format4(f)});
          break;
        }
        case 3: {
          std::vector<std::uint16_t> glyphs(pick(40));
          for (auto& g : glyphs) g = std::uint16_t(pick(300));
          records.push_back(
              {format6(std::uint16_t(near()), std::uint16_t(glyphs.size() + pick(2)), glyphs)});
          break;
        }
        case 4: {
          std::vector<std::uint16_t> glyphs(pick(40));
          for (auto& g : glyphs) g = std::uint16_t(pick(300));
          // The count matches the glyph list exactly, but the first code may lie beyond U+10FFFF.
          records.push_back({format10(near(), std::uint32_t(glyphs.size()), glyphs)});
          break;
        }
        default: {
          std::vector<Group> list;
          for (std::uint32_t g = 1 + pick(6); g > 0; --g) {
            const std::uint32_t start = near();
            list.push_back(
                {start, pick(8) == 0 ? start - 1 : start + pick(0x60), std::uint32_t(rng())});
          }
          if (pick(2) == 0) {
            // Ordering by end only, and only half the time, leaves starts free to overlap.
            std::sort(list.begin(), list.end(),
                      [](const Group& a, const Group& b) { return a.end < b.end; });
          }
          // Formats 12 and 13 share the group layout and are chosen equally often.
          records.push_back({groups_format(std::uint16_t(pick(2) == 0 ? 12 : 13), list)});
        }
      }
      // In one draw of ten, a record with no subtable is added, and its raw offset (0..199) lands
      // wherever it lands.
      if (pick(10) == 0) records.push_back({{}, pick(200)});
    }
    // 0..99 trailing bytes, two thirds zero and the rest random, for range offsets and oversized
    // counts to read into.
    ByteVec tail(pick(100));
    for (auto& b : tail) b = std::uint8_t(pick(3) == 0 ? rng() : 0);
    expect_same_as_probe(cmap_of(records, tail), "round " + std::to_string(round));
    // Stops after the first failing round rather than repeating the slow probe for every later
    // round.
    if (HasFatalFailure()) return;
  }
}

TEST(CmapAnswers, RealFontsAgreeWithTheProbe) {
  const std::filesystem::path fonts[] = {
      "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf",
      "/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf",
      "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
  };
  int checked = 0;
  for (const auto& path : fonts) {
    // Missing fonts are passed over. The test is skipped only when none are present.
    if (!std::filesystem::exists(path)) continue;
    std::ifstream in(path, std::ios::binary);
    const ByteVec bytes((std::istreambuf_iterator<char>(in)), {});
    const auto font = sfnt::open_font(bytes);
    ASSERT_TRUE(font.has_value());
    const auto cmap = sfnt::read_cmap(*font);
    ASSERT_TRUE(cmap.has_value());
    // The cmap bytes are copied into a ByteVec so the real font goes through the same comparison
    // as the crafted ones.
    expect_same_as_probe(ByteVec(cmap->begin(), cmap->end()), path.string());
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "none of the Debian test fonts is installed";
}

// Distinct tiny subtables that never answer, of every format: the probe asked each of them for
// each of the 1.1 million scalar values and took minutes.
ByteVec never_answering_cmap(std::uint32_t subtables) {
  // Record i takes kind i % 5, with k = i truncated to 16 bits. The format 0 table added at the
  // end is the only subtable that answers.
  std::vector<Record> records;
  for (std::uint32_t i = 0; i < subtables; ++i) {
    const auto k = std::uint16_t(i);
    switch (i % 5) {
      // Starts at 0xFFFF and ends below it.
      case 0:  // a segment that starts after it ends
        records.push_back({format4({{std::uint16_t(0x100 + k % 0xFE00)}, {0xFFFF}, {k}, {0}, {}})});
        break;
      // The single range offset of 2 reaches the glyph array just after it, so code c reads entry
      // c - start. Every entry is 0.
      case 1:  // a segment over 64 code points whose glyph array holds zeros only
        records.push_back({format4({{std::uint16_t(0x3000 + k % 0x1000 + 63)},
                                    {std::uint16_t(0x3000 + k % 0x1000)},
                                    {k},
                                    {2},
                                    std::vector<std::uint16_t>(64, 0)})});
        break;
      case 2:
        // The group ends one below its start.
        records.push_back({groups_format(12, {{0x20000 + i, 0x1FFFF + i, i}})});
        break;
      case 3:
        // entryCount is 0.
        records.push_back({format6(k, 0, {})});
        break;
      default:
        // The only code lies past U+10FFFF.
        records.push_back({format10(0x110000 + i, 1, {1})});
    }
  }
  records.push_back({format0(1)});
  return cmap_of(records);
}

TEST(CmapAnswers, TwentyThousandSubtablesThatNeverAnswerStayFast) {
  const ByteVec cmap = never_answering_cmap(20000);
  // The 20000 never-answering subtables plus the format 0 table give 20001 offsets.
  ASSERT_EQ(sfnt::cmap_subtable_offsets(cmap).size(), 20001u);
  // 0x3010 lies inside some kind-1 segments (for i = 1 the segment is 0x3001..0x3040), so this
  // asserts that their zero glyph entries give no answer at all.
  ASSERT_EQ(sfnt::cmap_lookup(cmap, 0x3010), std::nullopt);

  const auto start = std::chrono::steady_clock::now();
  const std::vector<CmapPair> answers = cmap_answers(cmap);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // format0(1) maps each code c to glyph c, so every answer is (c, c).
  ASSERT_EQ(answers.size(), 256u);  // only the format 0 subtable at the end answers
  for (std::uint32_t cp = 0; cp < 256; ++cp) ASSERT_EQ(answers[cp], (CmapPair{cp, cp}));
  // This timing bound rules out a walk through every subtable for every scalar value.
  EXPECT_LT(seconds, 1.0);
}

// The same, small enough for the probe: both agree.
TEST(CmapAnswers, NeverAnsweringSubtablesAgreeWithTheProbe) {
  // With 12 subtables, each of the five kinds appears at least twice.
  expect_same_as_probe(never_answering_cmap(12), "12 subtables");
}

// Records that are not Unicode are passed over, and an answer past the glyph count leaves the
// code point to later records, in the walk as in the lookup.
TEST(CmapAnswers, RecordIdsAndGlyphCountAgreeWithTheProbe) {
  // The same five subtables are reused under different record ids. The glyph ids 300, 290 and 250
  // sit on both sides of the counts 60 and 300, and count 0 rules out every glyph.
  const ByteVec subtables = cmap_of({
      {format0(1)},
      {format4(
          {{0x7A, 0x4E10, 0xFFFF}, {0x41, 0x4E00, 0xFFFF}, {0xFFC0, 0x100, 1}, {0, 0, 0}, {}})},
      {format6(0x30, 6, {40, 0, 2, 300, 5, 6})},
      {groups_format(12, {{0x20, 0x60, 250}, {0x4E00, 0x4E20, 20}, {0x20000, 0x20003, 290}})},
      {format0(2)},
  });
  // Each list rewrites all five records. The names tell which records are Unicode.
  const std::vector<std::pair<std::string, ByteVec>> cmaps = {
      {"unicode records", with_ids(subtables, {{0, 3}, {3, 1}, {2, 1}, {3, 10}, {3, 0}})},
      {"macintosh and legacy first", with_ids(subtables, {{1, 0}, {3, 2}, {3, 1}, {4, 0}, {0, 4}})},
      {"one unicode record last", with_ids(subtables, {{1, 0}, {3, 3}, {3, 4}, {7, 1}, {3, 10}})},
      {"no unicode record", with_ids(subtables, {{1, 0}, {3, 5}, {3, 6}, {4, 2}, {5, 0}})},
  };
  for (const auto& [name, cmap] : cmaps) {
    for (const std::optional<std::uint32_t> count :
         {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{0},
          std::optional<std::uint32_t>{60}, std::optional<std::uint32_t>{300}}) {
      // Each cmap is checked with no glyph count and with counts 0, 60 and 300.
      expect_same_as_probe(cmap, name + " count " + (count ? std::to_string(*count) : "none"),
                           count);
    }
  }
}

// Lookups through the index answer as cmap_lookup does, whether it walks the records (few) or
// searches the collected answers (many); and many records no longer cost a walk per lookup.
TEST(CmapIndex, AnswersAsTheLookupDoes) {
  // Seventy format 6 subtables with entryCount 0 never answer. The last three records carry all
  // the answers.
  std::vector<Record> mixed(70, Record{format6(0x20, 0, {})});
  mixed.push_back({format4({{0x41, 0xFFFF}, {0x30, 0xFFFF}, {5, 1}, {0, 0}, {}})});
  mixed.push_back({groups_format(12, {{0x2F, 0x60, 300}, {0x1F600, 0x1F610, 400}})});
  mixed.push_back({format0(3)});
  const std::vector<std::pair<std::string, ByteVec>> cmaps = {
      {"few records", cmap_of({mixed.end() - 3, mixed.end()})},
      {"many records", cmap_of(mixed)},
      {"many records, macintosh and legacy among them",
       [&] {
         std::vector<std::pair<std::uint16_t, std::uint16_t>> ids(70, {3, 1});
         // Of the answering records, the format 4 one becomes (1, 0) and the format 0 one becomes
         // (3, 2), while the groups record stays (3, 1).
         ids.insert(ids.end(), {{1, 0}, {3, 1}, {3, 2}});
         return with_ids(cmap_of(mixed), ids);
       }()},
      {"never answering", never_answering_cmap(100)},
  };
  std::vector<std::uint32_t> code_points;
  // All of 0..0x3FF, plus 0x120-point windows around the surrogates, U+FFFF, the ends of planes 1
  // and 16, and 0x3000.
  for (std::uint32_t cp = 0; cp < 0x400; ++cp) code_points.push_back(cp);
  for (std::uint32_t base : {0x3000u, 0xD7F0u, 0xFFF0u, 0x1F5F0u, 0x1FFF0u, 0x10FFF0u}) {
    for (std::uint32_t cp = base; cp < base + 0x120; ++cp) code_points.push_back(cp);
  }
  for (const auto& [name, cmap] : cmaps) {
    for (const std::optional<std::uint32_t> count :
         {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{50}}) {
      SCOPED_TRACE(name + (count ? " count 50" : ""));
      const CmapIndex index(cmap, count);
      for (std::uint32_t cp : code_points) {
        const auto glyph = sfnt::cmap_lookup(cmap, cp, count);
        ASSERT_EQ(index.lookup(cp), glyph) << "U+" << std::hex << cp;
        // has_glyph must be true exactly when the lookup gives a nonzero glyph, so glyph 0 counts
        // as absent.
        ASSERT_EQ(index.has_glyph(cp), glyph && *glyph != 0) << "U+" << std::hex << cp;
      }
    }
  }

  const ByteVec hostile = never_answering_cmap(20000);
  const auto start = std::chrono::steady_clock::now();
  const CmapIndex index(hostile, std::nullopt);
  // 30000 lookups on a cmap of 20001 records, none of which answers in this range.
  for (std::uint32_t cp = 0x4E00; cp < 0x4E00 + 30000; ++cp) ASSERT_FALSE(index.lookup(cp));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 0.5);  // a walk per lookup takes seconds
}

}  // namespace
}  // namespace vemo
