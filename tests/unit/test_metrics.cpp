// Field accessors, glyph metrics and the rewriting of loca, head, hhea, hmtx, maxp and post.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "donor/metrics.h"
#include "sfnt/assemble.h"
#include "sfnt/reader.h"

namespace vemo {
namespace {

using ByteVec = std::vector<std::uint8_t>;
using sfnt::make_tag;

// Writes v big-endian at offset and offset + 1 with no bounds check, so callers size the buffer
// first.
void put16(ByteVec& b, std::size_t offset, std::uint16_t v) {
  b[offset] = std::uint8_t(v >> 8);
  b[offset + 1] = std::uint8_t(v);
}
// Reads a big-endian 16-bit value; signed fields are recovered by casting the result to
// std::int16_t.
std::uint16_t get16(const ByteVec& b, std::size_t offset) {
  return std::uint16_t(b[offset] << 8 | b[offset + 1]);
}

// hmtx bytes: long records, then side bearings.
ByteVec hmtx_bytes(const std::vector<GlyphMetric>& longs, const std::vector<std::int16_t>& lsbs) {
  // encode_hmtx yields four bytes per long record, and the extra side bearings follow as
  // big-endian 16-bit values, forming the short array read for glyphs past numberOfHMetrics. For
  // example, two long records and three bearings give 8 + 6 = 14 bytes.
  ByteVec b = encode_hmtx(longs);
  for (std::int16_t v : lsbs) b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
  return b;
}

// Adds each table unchanged and assembles a file; an assembly failure is recorded as a test
// failure and an empty vector is returned, so the test still has bytes to pass on.
ByteVec font_bytes(const std::map<sfnt::Tag, ByteVec>& tables) {
  sfnt::FontAssembler assembler;
  for (const auto& [tag, data] : tables) sfnt::assembler_add_raw_table(assembler, tag, data);
  auto file = sfnt::assemble_font_file(assembler);
  EXPECT_TRUE(file.has_value());
  return file.value_or(ByteVec{});
}

// The messages give the buffer length and offset + 2, the first length that holds the field:
// offset 5 in 6 bytes needs 7, and offset 0 in an empty buffer needs 2.
TEST(FieldAccess, TruncationMessage) {
  ByteVec buf(6, 0);
  buf[4] = 0x12;
  buf[5] = 0x34;
  EXPECT_EQ(read_u16_field(buf, 4, "maxp.numGlyphs").value(), 0x1234);
  EXPECT_EQ(read_u16_field(buf, 5, "maxp.numGlyphs").error().message,
            "maxp.numGlyphs is truncated: 6 bytes, need at least 7");
  EXPECT_EQ(read_u16_field(ByteVec{}, 0, "x").error().message,
            "x is truncated: 0 bytes, need at least 2");

  ASSERT_TRUE(write_u16_field(buf, 0, 0xBEEF, "f").has_value());
  EXPECT_EQ(get16(buf, 0), 0xBEEF);
  // A write that would run past the end must leave every byte as it was, which the comparison
  // after the failing call checks.
  const ByteVec before = buf;
  EXPECT_EQ(write_u16_field(buf, 50, 1, "head.indexToLocFormat").error().message,
            "head.indexToLocFormat is truncated: 6 bytes, need at least 52");
  EXPECT_EQ(buf, before);

  // require_len accepts a length equal to the minimum and rejects one byte less.
  EXPECT_TRUE(require_len(52, 52, "main head").has_value());
  EXPECT_EQ(require_len(51, 52, "main head").error().message,
            "main head is truncated: 51 bytes, need at least 52");
}

TEST(GlyphMetric, LongRecordsAndSideBearings) {
  // numberOfHMetrics is 2, so gids 2 to 4 reuse the last advance, 600, and take side bearings -1,
  // 2 and 3 from the trailing array.
  const ByteVec three = hmtx_bytes({{500, 10}, {600, -20}}, {-1, 2, 3});
  const sfnt::HmtxView hmtx{three, 2};
  struct Case {
    std::uint32_t gid;
    GlyphMetric metric;
  };
  const Case cases[] = {
      {0, {500, 10}}, {1, {600, -20}}, {2, {600, -1}}, {3, {600, 2}}, {4, {600, 3}}};
  for (const Case& c : cases) EXPECT_EQ(glyph_metric(hmtx, c.gid, 5, "L").value(), c.metric);
  // gid 5 with numGlyphs 5 is out of range, and the range message is what is reported.
  EXPECT_EQ(glyph_metric(hmtx, 5, 5, "L").error().message,
            "L metric request gid 5 exceeds numGlyphs=5");

  // With only two trailing bearings, bytes 8 to 11 cover gids 2 and 3; gid 4 would need bytes 12
  // and 13, which do not exist.
  const ByteVec two = hmtx_bytes({{500, 10}, {600, -20}}, {-1, 2});
  EXPECT_EQ(glyph_metric(sfnt::HmtxView{two, 2}, 4, 5, "L").error().message,
            "L hmtx has no metric for gid 4");
  ByteVec odd = two;
  odd.push_back(0x7F);  // an odd last byte is no side bearing
  EXPECT_EQ(glyph_metric(sfnt::HmtxView{odd, 2}, 4, 5, "L").error().message,
            "L hmtx has no metric for gid 4");
}

// numberOfHMetrics 3 needs 12 bytes of long records, but the table holds 8, so every in-range gid
// fails with the same message instead of reading a partial record. A count of 0 fails the same
// way.
TEST(GlyphMetric, NoLongMetrics) {
  const ByteVec eight(8, 0);
  const sfnt::HmtxView short_table{eight, 3};
  for (std::uint32_t gid = 0; gid < 4; ++gid) {
    EXPECT_EQ(glyph_metric(short_table, gid, 4, "donor x.ttf").error().message,
              "donor x.ttf hmtx has no long metrics");
  }
  // The numGlyphs check still takes precedence: gid 4 of 4 gets the range message even though the
  // table is unusable.
  EXPECT_EQ(glyph_metric(short_table, 4, 4, "donor x.ttf").error().message,
            "donor x.ttf metric request gid 4 exceeds numGlyphs=4");
  EXPECT_EQ(glyph_metric(sfnt::HmtxView{eight, 0}, 0, 4, "m").error().message,
            "m hmtx has no long metrics");
}

// Builds a zeroed 36-byte hhea with major version 1 at offset 0 and numberOfHMetrics in its last
// two bytes, 34 and 35.
ByteVec hhea_with(std::uint16_t number_of_h_metrics) {
  ByteVec hhea(36, 0);
  put16(hhea, 0, 1);
  put16(hhea, 34, number_of_h_metrics);
  return hhea;
}

// One long record plus two bearings: gid 0 is {700, 5}, and gids 1 and 2 keep advance 700 with
// bearings 6 and -7. Asking for 4 glyphs fails at gid 3, and asking for 0 glyphs gives an empty
// vector.
TEST(MainMetrics, FillsEveryGlyphWithALongMetric) {
  const ByteVec file = font_bytes(
      {{make_tag("hhea"), hhea_with(1)}, {make_tag("hmtx"), hmtx_bytes({{700, 5}}, {6, -7})}});
  const auto font = sfnt::open_font(file).value();
  const auto metrics = main_metrics(font, 3).value();
  EXPECT_EQ(metrics, (std::vector<GlyphMetric>{{700, 5}, {700, 6}, {700, -7}}));
  EXPECT_EQ(main_metrics(font, 4).error().message, "main font hmtx has no metric for gid 3");
  EXPECT_TRUE(main_metrics(font, 0).value().empty());
}

// Each case opens a font that lacks a usable hhea or hmtx; the reader's message comes back wrapped
// in the "cannot parse main font hmtx" prefix.
TEST(MainMetrics, ReaderFailures) {
  struct Case {
    std::map<sfnt::Tag, ByteVec> tables;
    std::string message;
  };
  const ByteVec hmtx = hmtx_bytes({{700, 5}}, {});
  // The 35-byte hhea ends one byte short of numberOfHMetrics at offsets 34 and 35, which surfaces
  // as the reader's out-of-bounds message.
  const Case cases[] = {
      {{{make_tag("hmtx"), hmtx}}, "cannot parse main font hmtx: the hhea table is missing"},
      {{{make_tag("hhea"), ByteVec(35, 0)}, {make_tag("hmtx"), hmtx}},
       "cannot parse main font hmtx: An offset was out of bounds"},
      {{{make_tag("hhea"), hhea_with(1)}},
       "cannot parse main font hmtx: the hmtx table is missing"},
  };
  for (const Case& c : cases) {
    const ByteVec file = font_bytes(c.tables);
    const auto font = sfnt::open_font(file).value();
    // Even with no glyphs, hhea and hmtx are required.
    EXPECT_EQ(main_metrics(font, 0).error().message, c.message);
  }
}

// The short format stores offset / 2 in 16 bits, so it needs even offsets whose halved maximum is
// at most 0xFFFF: 131070 / 2 = 65535 fits, 131072 / 2 = 65536 does not, and the odd offset 3
// forces the long format. In the first case, 100 / 2 = 50 = 0x0032; an empty list gives the short
// format and no bytes.
TEST(BuildLoca, FormatChoice) {
  struct Case {
    std::vector<std::uint32_t> offsets;
    bool long_format;
    ByteVec bytes;
  };
  const Case cases[] = {
      {{0, 100, 131070}, false, {0x00, 0x00, 0x00, 0x32, 0xFF, 0xFF}},
      {{0, 100, 131072}, true, {0, 0, 0, 0, 0, 0, 0, 100, 0, 2, 0, 0}},
      {{0, 3, 4}, true, {0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 4}},
      {{}, false, {}},
  };
  for (const Case& c : cases) {
    const auto loca = build_loca(c.offsets).value();
    EXPECT_EQ(loca.long_format, c.long_format);
    EXPECT_EQ(loca.bytes, c.bytes);
  }
  // Here the short format is still attempted, and 200000 / 2 = 100000 cannot be stored in 16 bits,
  // so the call fails with the range message instead of switching formats.
  EXPECT_EQ(build_loca(std::vector<std::uint32_t>{0, 200000, 100}).error().message,
            "short loca offset exceeds 16-bit range");
}

// xMin, yMin, xMax and yMax sit at offsets 36 to 43; the 0xAA fill in bytes 35 and 44 shows that
// nothing outside them is touched.
TEST(UpdateHeadBbox, WritesTheFourFields) {
  ByteVec head(54, 0xAA);
  ASSERT_TRUE(update_head_bbox(head, {-300, -200, 1200, 900}).has_value());
  EXPECT_EQ(std::int16_t(get16(head, 36)), -300);
  EXPECT_EQ(std::int16_t(get16(head, 38)), -200);
  EXPECT_EQ(get16(head, 40), 1200);
  EXPECT_EQ(get16(head, 42), 900);
  EXPECT_EQ(head[35], 0xAA);
  EXPECT_EQ(head[44], 0xAA);

  // In 41 bytes, xMin and yMin fit, but xMax at 40 needs 42 bytes; the fields are written one at a
  // time, so a failure leaves the earlier ones changed.
  ByteVec short_head(41, 0);
  EXPECT_EQ(update_head_bbox(short_head, {1, 2, 3, 4}).error().message,
            "head.xMax is truncated: 41 bytes, need at least 42");
  EXPECT_EQ(get16(short_head, 36), 1);  // earlier writes stay
}

// Each glyph becomes a 4-byte big-endian record: 0xFFFF and -1 both encode as FF FF, 500 as 01 F4
// and 20 as 00 14. No glyphs gives no bytes.
TEST(EncodeHmtx, OneLongRecordPerGlyph) {
  EXPECT_EQ(encode_hmtx(std::vector<GlyphMetric>{{0xFFFF, -1}, {500, 20}}),
            (ByteVec{0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0xF4, 0x00, 0x14}));
  EXPECT_TRUE(encode_hmtx({}).empty());
}

// Holds advanceWidthMax, minLeftSideBearing, minRightSideBearing and xMaxExtent, the hhea fields
// at offsets 10, 12, 14 and 16.
struct HheaFields {
  std::uint16_t advance_width_max;
  std::int16_t min_lsb;
  std::int16_t min_rsb;
  std::int16_t x_max_extent;
};

ByteVec hhea_of(const HheaFields& f) {
  ByteVec hhea = hhea_with(0);
  put16(hhea, 10, f.advance_width_max);
  put16(hhea, 12, std::uint16_t(f.min_lsb));
  put16(hhea, 14, std::uint16_t(f.min_rsb));
  put16(hhea, 16, std::uint16_t(f.x_max_extent));
  return hhea;
}

HheaFields fields_of(const ByteVec& hhea) {
  return {get16(hhea, 10), std::int16_t(get16(hhea, 12)), std::int16_t(get16(hhea, 14)),
          std::int16_t(get16(hhea, 16))};
}

// Each case starts from fixed hhea values, folds in the added glyphs and compares the four fields;
// a field moves only when an added glyph goes beyond it.
TEST(UpdateHhea, FoldsTheAddedGlyphs) {
  struct Case {
    std::string name;
    HheaFields start;
    std::vector<GlyphMetric> metrics;
    std::vector<GlyphBoxRecord> boxes;
    HheaFields expected;
  };
  // In the clamp case, extent = lsb + (xMax - xMin) = 30000 + 10000 = 40000, stored as 32767, and
  // rsb = advance - lsb - width = 0 - 30000 - 10000 = -40000, stored as -32768. In the third case,
  // the width is 100 - (-500) = 600, so the extent is 50 + 600 = 650 and the rsb is 1000 - 50 -
  // 600 = 350, which leaves minRightSideBearing at 30. An empty glyph's box is ignored for extent
  // and rsb, and 0x9000 beats 0x7FFF only as an unsigned value.
  const Case cases[] = {
      {"empty glyph counts with width 0",
       {400, 20, 30, 300},
       {{500, 0}},
       {{false, {-999, -999, 999, 999}}},
       {500, 0, 30, 300}},
      {"extent and right side bearing are clamped",
       {400, 20, 30, 300},
       {{0, 30000}},
       {{true, {0, 0, 10000, 10}}},
       {400, 20, -32768, 32767}},
      {"lsb of the metric, not xMin of the box",
       {400, 20, 30, 300},
       {{1000, 50}},
       {{true, {-500, 0, 100, 10}}},
       {1000, 20, 30, 650}},
      {"advance compared unsigned",
       {0x7FFF, 20, 30, 300},
       {{0x9000, 25}},
       {{true, {0, 0, 100, 10}}},
       {0x9000, 20, 30, 300}},
      {"no added glyphs", {400, -20, -30, 300}, {}, {}, {400, -20, -30, 300}},
  };
  for (const Case& c : cases) {
    ByteVec hhea = hhea_of(c.start);
    ASSERT_TRUE(update_hhea(hhea, c.metrics, c.boxes).has_value()) << c.name;
    const HheaFields got = fields_of(hhea);
    EXPECT_EQ(got.advance_width_max, c.expected.advance_width_max) << c.name;
    EXPECT_EQ(got.min_lsb, c.expected.min_lsb) << c.name;
    EXPECT_EQ(got.min_rsb, c.expected.min_rsb) << c.name;
    EXPECT_EQ(got.x_max_extent, c.expected.x_max_extent) << c.name;
  }
}

// A 35-byte hhea is too short for its last field, and one metric with no box records is refused as
// a count mismatch.
TEST(UpdateHhea, Failures) {
  ByteVec short_hhea(35, 0);
  EXPECT_EQ(update_hhea(short_hhea, {}, {}).error().message,
            "hhea is truncated: 35 bytes, need at least 36");
  ByteVec hhea = hhea_with(0);
  const std::vector<GlyphMetric> one = {{1, 1}};
  EXPECT_EQ(update_hhea(hhea, one, {}).error().message,
            "internal donor metric/bbox counts disagree during hhea update");
}

// Bytes are numbered 1 to 40; the expected result keeps the first 32, replaces the version with
// 0x00030000 and drops everything after offset 32.
TEST(PostV3Header, KeepsTheHeaderAndDropsTheNames) {
  ByteVec post(40, 0);
  for (std::size_t i = 0; i < post.size(); ++i) post[i] = std::uint8_t(i + 1);
  ByteVec expected(post.begin(), post.begin() + 32);
  expected[0] = 0x00;
  expected[1] = 0x03;
  expected[2] = 0x00;
  expected[3] = 0x00;
  EXPECT_EQ(post_v3_header(post).value(), expected);
  // Exactly 32 bytes are accepted; 31 are not.
  EXPECT_EQ(post_v3_header(ByteVec(post.begin(), post.begin() + 32)).value(), expected);
  EXPECT_EQ(post_v3_header(ByteVec(31, 0)).error().message,
            "post table is truncated: 31 bytes, need at least 32");
}

// Writes only the high word of the version at offset 0, plus maxPoints at offset 6 when the buffer
// reaches it; every other field is zero.
ByteVec maxp_with(std::uint16_t version_hi, std::uint16_t max_points, std::size_t length = 32) {
  ByteVec maxp(length, 0);
  put16(maxp, 0, version_hi);
  if (length >= 8) put16(maxp, 6, max_points);
  return maxp;
}

// The six offsets are the maxp 1.0 fields maxPoints, maxContours, maxCompositePoints,
// maxCompositeContours, maxComponentElements and maxComponentDepth. Each merged value is the
// larger of main and donor compared unsigned, so the donor's 0x8000 beats 100.
TEST(MergeMaxpLimits, UnsignedMaximumOfSixFields) {
  ByteVec donor_maxp = maxp_with(1, 250);
  const std::uint16_t donor_values[] = {250, 0x8000, 3, 4, 9, 1};
  const std::size_t offsets[] = {6, 8, 10, 12, 28, 30};
  for (int i = 0; i < 6; ++i) put16(donor_maxp, offsets[i], donor_values[i]);
  put16(donor_maxp, 14, 0xFFFF);  // a hinting limit: never taken
  const ByteVec file = font_bytes({{make_tag("maxp"), donor_maxp}});
  const auto donor = sfnt::open_font(file).value();

  ByteVec main_maxp = maxp_with(1, 300);
  const std::uint16_t main_values[] = {300, 100, 7, 2, 5, 2};
  for (int i = 0; i < 6; ++i) put16(main_maxp, offsets[i], main_values[i]);
  ASSERT_TRUE(merge_maxp_limits(main_maxp, donor, "d.ttf").has_value());
  const std::uint16_t expected[] = {300, 0x8000, 7, 4, 9, 2};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(get16(main_maxp, offsets[i]), expected[i]) << i;
  // Offset 14, maxZones, keeps the main value 0 even though the donor holds 0xFFFF.
  EXPECT_EQ(get16(main_maxp, 14), 0);
}

// What counts is the table length: a 32-byte table with version high word 0 merges, raising
// maxPoints from 1 to 9, while a 6-byte table is refused whether it belongs to the donor or to the
// main font.
TEST(MergeMaxpLimits, LengthsDecide) {
  const ByteVec v05_long = maxp_with(0, 9);  // 32 bytes whose version says 0.5
  const ByteVec v05 = maxp_with(0, 9, 6);
  const ByteVec v05_file = font_bytes({{make_tag("maxp"), v05}});
  const ByteVec long_file = font_bytes({{make_tag("maxp"), v05_long}});
  const ByteVec none_file = font_bytes({{make_tag("head"), ByteVec(54, 0)}});
  const auto short_donor = sfnt::open_font(v05_file).value();
  const auto long_donor = sfnt::open_font(long_file).value();
  const auto no_maxp = sfnt::open_font(none_file).value();

  ByteVec main_maxp = maxp_with(1, 1);
  EXPECT_TRUE(merge_maxp_limits(main_maxp, long_donor, "d").has_value());
  EXPECT_EQ(get16(main_maxp, 6), 9);
  EXPECT_EQ(merge_maxp_limits(main_maxp, short_donor, "d.ttf").error().message,
            "donor merge requires TrueType maxp version 1.0 tables (d.ttf)");
  ByteVec short_main = maxp_with(0, 1, 6);
  EXPECT_EQ(merge_maxp_limits(short_main, long_donor, "d.ttf").error().message,
            "donor merge requires TrueType maxp version 1.0 tables (d.ttf)");
  // A donor without any maxp table gets its own message naming the file.
  EXPECT_EQ(merge_maxp_limits(main_maxp, no_maxp, "d.ttf").error().message,
            "donor d.ttf maxp table maxp is missing");
}

}  // namespace
}  // namespace vemo
