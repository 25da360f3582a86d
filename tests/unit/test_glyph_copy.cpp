// Copying donor glyphs into the merge: rescaling, components, the records and the refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "donor/glyph_copy.h"
#include "sfnt/glyf.h"

namespace vemo {
namespace {

using ByteVec = std::vector<std::uint8_t>;
using sfnt::Box;
using sfnt::Component;
using sfnt::ComponentOffset;
using sfnt::ComponentPoints;
using sfnt::CompositeGlyph;
using sfnt::Point;
using sfnt::SimpleGlyph;

// The donor label that every error message built from a donor repeats, so the expected strings
// below spell it out as "d.ttf".
constexpr std::string_view kLabel = "d.ttf";

// Unwraps the encoder's result with value(), so these helpers assume each glyph they build
// compiles.
ByteVec encoded(const sfnt::Glyph& glyph) {
  return sfnt::compile_glyph(glyph).value();
}

// The stored box is set independently of the points, so tests can tell a rescaled stored box from
// one recomputed from the outline.
SimpleGlyph polygon(std::vector<Point> points, Box box, ByteVec instructions = {}) {
  SimpleGlyph g;
  g.bbox = box;
  g.contours = {std::move(points)};
  g.instructions = std::move(instructions);
  return g;
}

// A component anchored by an x, y offset, with default flags and transform.
Component at(std::uint16_t gid, std::int16_t x, std::int16_t y) {
  Component c;
  c.glyph_id = gid;
  c.anchor = ComponentOffset{x, y};
  return c;
}

CompositeGlyph composite(std::vector<Component> components, Box box = {0, 0, 100, 100}) {
  CompositeGlyph g;
  g.bbox = box;
  g.components = std::move(components);
  return g;
}

void expect_box(const Box& got, const Box& want, const std::string& what) {
  EXPECT_EQ(got.x_min, want.x_min) << what;
  EXPECT_EQ(got.y_min, want.y_min) << what;
  EXPECT_EQ(got.x_max, want.x_max) << what;
  EXPECT_EQ(got.y_max, want.y_max) << what;
}

// A donor held in memory: glyf from the glyphs' bytes, loca and hmtx from the merge's own
// table encoders.
struct TestDonor {
  // Glyph bytes laid end to end, in the order that make_donor received them.
  ByteVec glyf;
  ByteVec loca;
  bool long_loca = false;
  ByteVec hmtx;
  // Count of full hmtx entries; GlyphFailures lowers it to leave a gid without a metric.
  std::uint16_t long_metrics = 0;
  std::uint16_t num_glyphs = 0;
  std::uint16_t upem = 2048;

  // DonorGlyphs is rebuilt on each call by Copy, so edits to these vectors, such as truncating
  // glyf, take effect on the next copy.
  DonorGlyphs view() const {
    return DonorGlyphs{kLabel,     sfnt::LocaView{loca, long_loca},
                       glyf,       sfnt::HmtxView{hmtx, long_metrics},
                       num_glyphs, upem};
  }
};

// Metric of glyph i unless given: advance 1000 + 2i, lsb i.
TestDonor make_donor(const std::vector<ByteVec>& glyphs, std::uint16_t upem = 2048,
                     std::vector<GlyphMetric> metrics = {}) {
  TestDonor d;
  // Offsets start at 0 and gain one entry per glyph, so glyph i spans offsets[i] to offsets[i+1];
  // an empty ByteVec gives a zero-length glyph.
  std::vector<std::uint32_t> offsets = {0};
  for (const ByteVec& g : glyphs) {
    d.glyf.insert(d.glyf.end(), g.begin(), g.end());
    offsets.push_back(std::uint32_t(d.glyf.size()));
  }
  // build_loca chooses the short or long format itself; the flag is kept so that the view reads it
  // back the same way.
  auto loca = build_loca(offsets).value();
  d.loca = loca.bytes;
  d.long_loca = loca.long_format;
  // Default metrics: glyph 2, for example, gets advance 1004 and left side bearing 2.
  if (metrics.empty()) {
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
      metrics.push_back({std::uint16_t(1000 + 2 * i), std::int16_t(i)});
    }
  }
  d.hmtx = encode_hmtx(metrics);
  // Every metric is a full entry with no trailing bearing array, so a gid past the list has no
  // metric at all.
  d.long_metrics = std::uint16_t(metrics.size());
  d.num_glyphs = std::uint16_t(glyphs.size());
  d.upem = upem;
  return d;
}

// A main font of one empty glyph, 1000 units per em.
MergeState main_state(std::uint16_t upem = 1000, std::size_t glyphs = 1) {
  MergeState s;
  // Existing glyphs all have zero-length outlines, and the first copied glyph takes id `glyphs`,
  // which is 1 by default.
  s.loca_offsets.assign(glyphs + 1, 0);
  s.metrics.assign(glyphs, GlyphMetric{500, 0});
  // Baseline union that tests check for being widened or left alone.
  s.union_bbox = {0, 0, 500, 700};
  s.main_units_per_em = upem;
  return s;
}

// The merged glyph of a new id, decoded again; T is the kind it must be.
template <class T>
T merged(const MergeState& s, std::uint32_t id) {
  const sfnt::Bytes all(s.glyf);
  // A glyph's bytes run from its loca offset to the next one, the same slicing the merge's loca
  // describes.
  const sfnt::Bytes data =
      all.subspan(s.loca_offsets[id], s.loca_offsets[id + 1] - s.loca_offsets[id]);
  // std::get throws if the glyph decoded to the other kind, which fails the test.
  return std::get<T>(sfnt::glyph_to_editable(sfnt::parse_glyph(data).value()));
}

struct Copy {
  TestDonor donor;
  MergeState state = main_state();
  GlyphIdMap map;
  InProgress in_progress;

  // State, map and in_progress persist across calls, so a second call sees what the first one
  // copied.
  Result<std::uint32_t> operator()(std::uint32_t gid) {
    const DonorGlyphs view = donor.view();
    return copy_donor_glyph(view, gid, state, map, in_progress);
  }
};

TEST(ScaleI16, RoundsHalvesAwayFromZero) {
  struct Case {
    std::uint16_t m;
    std::uint16_t d;
    std::int16_t value;
    std::int16_t result;
  };
  // Each case computes value * m / d with halves rounded away from zero: 3/2 = 1.5 gives 2,
  // 1023*1000/2048 = 499.51 gives 500, 100*2048/1000 = 204.8 gives 205, and -16000*2048/1000 is
  // exactly -32768, which still fits.
  const Case cases[] = {
      {1, 2, 1, 1},
      {1, 2, -1, -1},
      {1, 2, 3, 2},
      {1, 2, -3, -2},
      {1000, 2048, 1023, 500},
      {1000, 2048, -1024, -500},
      {2048, 1000, 100, 205},
      {2048, 1000, -100, -205},
      {2048, 1000, -16000, -32768},
      {1000, 1000, -32768, -32768},
      {65535, 65535, 32767, 32767},
      {1, 3, 1, 0},
      {1, 3, 2, 1},
      {1, 3, -2, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scale_i16(c.value, c.m, c.d, "v").value(), c.result)
        << c.value << " * " << c.m << " / " << c.d;
  }
  // 16000*2048/1000 = 32768 is one past the maximum; -16001*2048/1000 = -32770.05 rounds to
  // -32770; the label argument is placed after "scaled" in the message.
  EXPECT_EQ(scale_i16(16000, 2048, 1000, "glyph x coordinate").error().message,
            "scaled glyph x coordinate 32768 is outside the signed 16-bit range");
  EXPECT_EQ(scale_i16(-16001, 2048, 1000, "bbox yMin").error().message,
            "scaled bbox yMin -32770 is outside the signed 16-bit range");
}

TEST(ScaleU16, AdvanceWidths) {
  // 31999*2048/1000 = 65533.95 rounds to 65534, while 32000 gives exactly 65536 and is refused;
  // scale_u16 takes no label and always says "advance width".
  EXPECT_EQ(scale_u16(31999, 2048, 1000).value(), 65534);
  EXPECT_EQ(scale_u16(32000, 2048, 1000).error().message,
            "scaled advance width 65536 is outside the unsigned 16-bit range");
  EXPECT_EQ(scale_u16(65535, 65535, 65535).value(), 65535);
  EXPECT_EQ(scale_u16(1023, 1000, 2048).value(), 500);
  // 1/2 = 0.5 rounds up to 1.
  EXPECT_EQ(scale_u16(1, 1, 2).value(), 1);
}

TEST(ScaleBbox, EachEdgeNamesItself) {
  const char* labels[] = {"bbox xMin", "bbox yMin", "bbox xMax", "bbox yMax"};
  for (int edge = 0; edge < 4; ++edge) {
    Box box{1, 2, 3, 4};
    std::int16_t* fields[] = {&box.x_min, &box.y_min, &box.x_max, &box.y_max};
    *fields[edge] = 16000;
    EXPECT_EQ(scale_bbox(box, 2048, 1000).error().message,
              std::string("scaled ") + labels[edge] + " 32768 is outside the signed 16-bit range");
  }
  // The edges are scaled as given, without reordering an inverted box: 1023*1000/2048 gives 500,
  // and 7 and -7 give 3 and -3.
  expect_box(scale_bbox({-1024, 1023, 7, -7}, 1000, 2048).value(), {-500, 500, 3, -3}, "scaled");
}

TEST(ScaleSimpleGlyph, EveryPointAndTheStoredBox) {
  // The stored box is far from the points' own box, and the single instruction byte is set so that
  // its removal can be checked.
  SimpleGlyph g = polygon({{1023, -1024, true}, {3, 5, false}}, {-9999, 5, 7, 9999}, {0x2C});
  const SimpleGlyph s = scale_simple_glyph(g, 1000, 2048).value();
  EXPECT_EQ(s.contours, (std::vector<sfnt::Contour>{{{500, -500, true}, {1, 2, false}}}));
  // -9999*1000/2048 = -4882.3 gives -4882, 5 gives 2.44, rounded to 2, and 7 gives 3.42, rounded
  // to 3.
  expect_box(s.bbox, {-4882, 2, 3, 4882}, "stored box, not the points' box");
  EXPECT_TRUE(s.instructions.empty());

  // Scaling up from 1000 to 2048 units per em turns 16000 into 32768, and the message names the
  // axis.
  g.contours[0][1].y = 16000;
  EXPECT_EQ(scale_simple_glyph(g, 2048, 1000).error().message,
            "scaled glyph y coordinate 32768 is outside the signed 16-bit range");
}

TEST(CopyDonorGlyph, SimpleGlyphIsRescaledAndRecorded) {
  Copy copy;
  // Glyph 0 is empty and is never requested; only glyph 1 is copied, from 2048 units per em to
  // 1000.
  copy.donor = make_donor({ByteVec{}, encoded(polygon({{-1024, 0, true}, {1023, 2047, false}},
                                                      {-1024, 0, 1023, 2047}, {0xB0, 0x01}))},
                          2048, {{0, 0}, {2047, -1024}});
  const std::uint32_t id = copy(1).value();
  EXPECT_EQ(id, 1u);
  const MergeState& s = copy.state;
  ASSERT_EQ(s.metrics.size(), 2u);
  // Metric {2047, -1024} scales to 999.5, rounded away from zero to 1000, and to -500.
  EXPECT_EQ(s.metrics[1], (GlyphMetric{1000, -500}));
  ASSERT_EQ(s.loca_offsets.size(), 3u);
  // The merged loca ends at the end of glyf, and glyf keeps an even length.
  EXPECT_EQ(s.loca_offsets[2], s.glyf.size());
  EXPECT_EQ(s.glyf.size() % 2, 0u);
  const auto g = merged<SimpleGlyph>(s, 1);
  // -1024, 1023 and 2047 become -500, 500 (from 499.5) and 1000.
  EXPECT_EQ(g.contours, (std::vector<sfnt::Contour>{{{-500, 0, true}, {500, 1000, false}}}));
  EXPECT_TRUE(g.instructions.empty());
  // boxes records only copied glyphs, so the main font's glyph has no entry.
  ASSERT_EQ(s.boxes.size(), 1u);
  EXPECT_TRUE(s.boxes[0].has_outline);
  expect_box(s.boxes[0].box, {-500, 0, 500, 1000}, "record");
  // The main union {0, 0, 500, 700} widens to take the copied box, including y 1000.
  expect_box(s.union_bbox, {-500, 0, 500, 1000}, "union");
  // One glyph lost its instructions.
  EXPECT_EQ(s.hints_stripped, 1u);
  EXPECT_EQ(copy.map.at(1), 1u);
  EXPECT_TRUE(copy.in_progress.empty());
}

TEST(CopyDonorGlyph, EqualUnitsPerEmLeaveValuesUnchanged) {
  Copy copy;
  const SimpleGlyph g =
      polygon({{-77, 13, true}, {301, -5, true}, {9, 999, false}}, {-77, -5, 301, 999});
  // With equal units per em, a negative left side bearing and all point values pass through
  // unchanged.
  copy.donor = make_donor({encoded(g)}, 1000, {{777, -77}});
  ASSERT_TRUE(copy(0).has_value());
  EXPECT_EQ(merged<SimpleGlyph>(copy.state, 1).contours, g.contours);
  EXPECT_EQ(copy.state.metrics[1], (GlyphMetric{777, -77}));
}

TEST(CopyDonorGlyph, SameGlyphTwiceIsCopiedOnce) {
  Copy copy;
  copy.donor = make_donor({encoded(polygon({{0, 0, true}}, {0, 0, 0, 0}))});
  EXPECT_EQ(copy(0).value(), 1u);
  const std::size_t glyf_size = copy.state.glyf.size();
  // A repeat returns the mapped id without appending glyf bytes, metrics or box records.
  EXPECT_EQ(copy(0).value(), 1u);
  EXPECT_EQ(copy.state.metrics.size(), 2u);
  EXPECT_EQ(copy.state.boxes.size(), 1u);
  EXPECT_EQ(copy.state.glyf.size(), glyf_size);
}

TEST(CopyDonorGlyph, CompositeBringsItsComponentsFirst) {
  // Only the offset of an offset-anchored component is rescaled; its flags and transform are
  // expected back unchanged.
  Component shared = at(1, 1023, -1024);
  shared.flags.use_my_metrics = true;
  shared.transform = {0x4000, 0x1000, 0, 0x2000};
  Component by_points;
  by_points.glyph_id = 2;
  // A point-number anchor names points rather than distances, so it is expected back unscaled.
  by_points.anchor = ComponentPoints{3, 1};
  by_points.flags.scaled_component_offset = true;
  CompositeGlyph inner = composite({at(1, 2, 2)});
  inner.instructions = {0x2C};
  CompositeGlyph outer =
      composite({shared, by_points, at(3, -2, 3), at(1, 0, 0)}, {-2048, -2048, 2048, 2048});
  outer.instructions = {0x2C, 0x2C};

  Copy copy;
  copy.donor = make_donor({
      ByteVec{},
      encoded(
          polygon({{0, 0, true}, {2, 0, true}, {2, 2, true}, {0, 2, true}}, {0, 0, 2, 2}, {0x2C})),
      encoded(polygon({{8, 8, true}, {9, 8, true}}, {8, 8, 9, 8})),
      encoded(inner),
      encoded(outer),
  });
  // Merged ids equal donor ids here only because the main font has one glyph and the copies happen
  // in order 1 to 4.
  const std::uint32_t id = copy(4).value();
  // Depth first, in component order: 1, 2, 3 (whose component 1 is already copied), then 4.
  EXPECT_EQ(copy.map, (GlyphIdMap{{1, 1}, {2, 2}, {3, 3}, {4, 4}}));
  EXPECT_EQ(id, 4u);
  EXPECT_EQ(copy.state.hints_stripped, 1u);  // glyph 1; the composites' own do not count

  const auto got = merged<CompositeGlyph>(copy.state, 4);
  EXPECT_TRUE(got.instructions.empty());
  expect_box(got.bbox, {-1000, -1000, 1000, 1000}, "composite box");
  ASSERT_EQ(got.components.size(), 4u);
  EXPECT_EQ(got.components[0].glyph_id, 1);
  EXPECT_EQ(got.components[0].anchor, sfnt::Anchor(ComponentOffset{500, -500}));
  EXPECT_EQ(got.components[0].transform, shared.transform);
  EXPECT_EQ(got.components[0].flags, shared.flags);
  EXPECT_EQ(got.components[1].glyph_id, 2);
  EXPECT_EQ(got.components[1].anchor, sfnt::Anchor(ComponentPoints{3, 1}));
  EXPECT_EQ(got.components[1].flags, by_points.flags);
  EXPECT_EQ(got.components[2].glyph_id, 3);
  EXPECT_EQ(got.components[2].anchor, sfnt::Anchor(ComponentOffset{-1, 1}));
  EXPECT_EQ(got.components[3].glyph_id, 1);
  // The inner composite's component is remapped to glyph 1's merged id.
  const auto got_inner = merged<CompositeGlyph>(copy.state, 3);
  EXPECT_EQ(got_inner.components[0].glyph_id, 1);
  EXPECT_TRUE(copy.in_progress.empty());
}

TEST(CopyDonorGlyph, EmptyGlyph) {
  Copy copy;
  // An empty donor glyph adds no glyf bytes, so both new loca entries stay 0, and its box record
  // has no outline.
  copy.donor = make_donor({ByteVec{}}, 2048, {{2048, 0}});
  EXPECT_EQ(copy(0).value(), 1u);
  EXPECT_EQ(copy.state.loca_offsets, (std::vector<std::uint32_t>{0, 0, 0}));
  EXPECT_FALSE(copy.state.boxes[0].has_outline);
  expect_box(copy.state.union_bbox, {0, 0, 500, 700}, "union unchanged");
  // The advance 2048 scales to 1000.
  EXPECT_EQ(copy.state.metrics[1], (GlyphMetric{1000, 0}));
}

// Header of a simple glyph that declares no contours: 10 bytes, endPts none, no instructions.
ByteVec contourless(Box box) {
  ByteVec b = {0, 0};
  // Each edge is written big-endian, high byte first.
  for (std::int16_t v : {box.x_min, box.y_min, box.x_max, box.y_max}) {
    b.push_back(std::uint8_t(std::uint16_t(v) >> 8));
    b.push_back(std::uint8_t(v));
  }
  b.insert(b.end(), {0, 0});
  return b;
}

TEST(CopyDonorGlyph, ContourlessGlyphKeepsItsBox) {
  Copy copy;
  // Zero contours compile to no glyf bytes, yet the stored box is still recorded as an outline:
  // -2048, 4096 and 2048 scale to -1000, 2000 and 1000, widening the union.
  copy.donor = make_donor({contourless({-2048, -2048, 4096, 2048})});
  EXPECT_EQ(copy(0).value(), 1u);
  EXPECT_EQ(copy.state.glyf.size(), 0u);
  EXPECT_TRUE(copy.state.boxes[0].has_outline);
  expect_box(copy.state.union_bbox, {-1000, -1000, 2000, 1000}, "union widened");
}

TEST(CopyDonorGlyph, CyclesAndOutOfRangeComponents) {
  struct Case {
    std::string name;
    std::vector<ByteVec> glyphs;
    std::uint32_t start;
    std::string message;
  };
  const ByteVec dot = encoded(polygon({{0, 0, true}}, {0, 0, 0, 0}));
  // A cycle is reported at the gid that is reached again while still in progress, which is the
  // starting gid in each case here; numGlyphs in the message is the donor's count.
  const Case cases[] = {
      {"self",
       {dot, encoded(composite({at(0, 0, 0), at(1, 0, 0)}))},
       1,
       "donor d.ttf has a composite glyph cycle at gid 1"},
      {"a-b from a",
       {dot, encoded(composite({at(2, 0, 0)})), encoded(composite({at(1, 0, 0)}))},
       1,
       "donor d.ttf has a composite glyph cycle at gid 1"},
      {"a-b from b",
       {dot, encoded(composite({at(2, 0, 0)})), encoded(composite({at(1, 0, 0)}))},
       2,
       "donor d.ttf has a composite glyph cycle at gid 2"},
      {"out of range component",
       {dot, encoded(composite({at(0, 0, 0), at(7, 0, 0)}))},
       1,
       "donor d.ttf references out-of-range glyph 7 (numGlyphs=2)"},
      {"out of range request",
       {dot},
       1,
       "donor d.ttf references out-of-range glyph 1 (numGlyphs=1)"},
  };
  for (const Case& c : cases) {
    Copy copy;
    copy.donor = make_donor(c.glyphs);
    EXPECT_EQ(copy(c.start).error().message, c.message) << c.name;
  }
}

TEST(CopyDonorGlyph, OrderOfTheEarlyTests) {
  // Glyph 1's range runs past glyf: reading it would fail.
  Copy copy;
  // Glyph 1 is 12 zero bytes; removing the last 2 bytes of glyf leaves its loca range past the
  // end.
  copy.donor = make_donor({encoded(polygon({{0, 0, true}}, {0, 0, 0, 0})), ByteVec(12, 0)});
  copy.donor.glyf.resize(copy.donor.glyf.size() - 2);
  EXPECT_EQ(copy(1).error().message,
            "cannot read donor d.ttf glyph 1: An offset was out of bounds");

  // Gid 1 now reports a cycle instead of the read failure, so the in-progress check comes before
  // reading.
  copy.in_progress = {1, 5};
  EXPECT_EQ(copy(1).error().message, "donor d.ttf has a composite glyph cycle at gid 1");
  // Gid 5 is in progress yet is reported as out of range, so the range check comes before the
  // cycle check.
  EXPECT_EQ(copy(5).error().message, "donor d.ttf references out-of-range glyph 5 (numGlyphs=2)");
  copy.map = {{5, 42}};
  // A mapped gid returns its id even though it is out of range, so the map is consulted first.
  EXPECT_EQ(copy(5).value(), 42u);
}

TEST(CopyDonorGlyph, CompositeBoxFailsBeforeAnyComponent) {
  Copy copy;
  // The composite's yMax of 32767 at donor 1000 and main 2048 units per em scales to 67106.8,
  // rounded to 67107.
  copy.donor = make_donor({encoded(polygon({{0, 0, true}}, {0, 0, 0, 0})),
                           encoded(composite({at(0, 0, 0)}, {0, 0, 0, 32767}))},
                          1000);
  copy.state.main_units_per_em = 2048;
  EXPECT_EQ(copy(1).error().message, "scaled bbox yMax 67107 is outside the signed 16-bit range");
  // No metric and no map entry, not even for component 0, so the box is scaled before any
  // component is copied.
  EXPECT_EQ(copy.state.metrics.size(), 1u);
  EXPECT_TRUE(copy.map.empty());
}

TEST(CopyDonorGlyph, GlyphFailures) {
  struct Case {
    std::string name;
    std::vector<ByteVec> glyphs;
    std::vector<GlyphMetric> metrics;
    std::uint16_t long_metrics;
    std::string message;
  };
  const ByteVec dot = encoded(polygon({{0, 0, true}}, {0, 0, 0, 0}));
  ByteVec header_only = encoded(composite({at(0, 0, 0)}));
  // Cutting the composite to its 10-byte header leaves a composite with no component records.
  header_only.resize(10);
  const Case cases[] = {
      {"composite without components",
       {dot, header_only},
       {{1, 1}, {1, 1}},
       2,
       "donor composite glyph has no components"},
      {"no metric", {dot, dot}, {{1, 1}}, 1, "d.ttf hmtx has no metric for gid 1"},
      {"left side bearing",
       {dot, dot},
       {{1, 1}, {1, 16000}},
       2,
       "scaled left side bearing 32768 is outside the signed 16-bit range"},
      {"advance",
       {dot, dot},
       {{1, 1}, {32000, 1}},
       2,
       "scaled advance width 65536 is outside the unsigned 16-bit range"},
      {"component offset",
       {dot, encoded(composite({at(0, 0, 16000)}))},
       {{1, 1}, {1, 1}},
       2,
       "scaled component y offset 32768 is outside the signed 16-bit range"},
  };
  for (const Case& c : cases) {
    Copy copy;
    copy.donor = make_donor(c.glyphs, 1000, c.metrics);
    copy.donor.long_metrics = c.long_metrics;
    // Scaling from 1000 up to 2048 makes 16000 overflow to 32768 and 32000 overflow to 65536.
    copy.state.main_units_per_em = 2048;
    EXPECT_EQ(copy(1).error().message, c.message) << c.name;
  }
}

// A simple glyph of 32,767 one-point contours, which the encoder refuses.
ByteVec many_contours() {
  const std::uint16_t n = 32767;
  // The header declares 32767 contours and a zero box.
  ByteVec b = {std::uint8_t(n >> 8), std::uint8_t(n), 0, 0, 0, 0, 0, 0, 0, 0};
  // Each end point is its contour's index, so every contour holds one point.
  for (std::uint16_t i = 0; i < n; ++i) b.insert(b.end(), {std::uint8_t(i >> 8), std::uint8_t(i)});
  // Zero-length instructions.
  b.insert(b.end(), {0, 0});
  b.insert(b.end(), n, 0x31);  // on-curve, at the origin
  // Pads to an even length.
  if (b.size() % 2) b.push_back(0);
  return b;
}

TEST(CopyDonorGlyph, EncoderRefusalNamesTheGlyph) {
  Copy copy;
  // The parser accepts the glyph, and the refusal comes from compiling it, with the donor and gid
  // added.
  copy.donor = make_donor({ByteVec{}, many_contours()});
  EXPECT_EQ(copy(1).error().message,
            "cannot compile donor d.ttf glyph 1: simple glyph has more than 32766 contours");
}

TEST(CopyDonorGlyph, GlyphIdLimit) {
  Copy copy;
  copy.donor = make_donor({ByteVec{}, ByteVec{}});
  // With 65534 glyphs, the first copy takes id 65534, making 65535 glyphs, and a second copy is
  // refused.
  copy.state = main_state(1000, 65534);
  EXPECT_EQ(copy(0).value(), 65534u);
  EXPECT_EQ(copy(1).error().message, "merged font would exceed the TrueType limit of 65535 glyphs");
}

TEST(CopyDonorGlyph, DeepNestingDoesNotExhaustTheStack) {
  // Glyph i is a composite of glyph i + 1; the last is a simple glyph.
  constexpr std::uint16_t kDepth = 65000;
  std::vector<ByteVec> glyphs;
  for (std::uint16_t i = 0; i < kDepth; ++i) {
    glyphs.push_back(encoded(composite({at(std::uint16_t(i + 1), 1, 0)})));
  }
  glyphs.push_back(encoded(polygon({{0, 0, true}}, {0, 0, 0, 0})));
  Copy copy;
  // The deepest glyph is copied first and takes id 1, so glyph 0 gets kDepth + 1, and the metrics
  // hold the main glyph plus kDepth + 1 copies.
  copy.donor = make_donor(glyphs, 1000);
  const std::uint32_t root = copy(0).value();
  EXPECT_EQ(root, std::uint32_t(kDepth) + 1);
  EXPECT_EQ(copy.state.metrics.size(), std::size_t(kDepth) + 2);
  EXPECT_EQ(merged<CompositeGlyph>(copy.state, root).components[0].glyph_id, root - 1);
  EXPECT_TRUE(copy.in_progress.empty());
}

TEST(RebuildComposite, RemapsComponentsAndKeepsTheStoredBox) {
  Copy copy;
  copy.donor = make_donor({encoded(polygon({{0, 0, true}}, {0, 0, 0, 0})),
                           encoded(polygon({{4, 4, true}}, {4, 4, 4, 4}))});
  // Components are copied in order, so donor gid 1 becomes merged 1 and gid 0 becomes merged 2.
  CompositeGlyph g = composite({at(1, 2048, 0), at(0, 0, -2048)}, {-4096, 0, 1, 2});
  g.instructions = {1, 2, 3};
  const DonorGlyphs view = copy.donor.view();
  const CompositeGlyph out =
      rebuild_composite(g, view, copy.state, copy.map, copy.in_progress).value();
  ASSERT_EQ(out.components.size(), 2u);
  EXPECT_EQ(out.components[0].glyph_id, 1);
  EXPECT_EQ(out.components[0].anchor, sfnt::Anchor(ComponentOffset{1000, 0}));
  EXPECT_EQ(out.components[1].glyph_id, 2);
  EXPECT_EQ(out.components[1].anchor, sfnt::Anchor(ComponentOffset{0, -1000}));
  // -4096 scales to -2000, 1 to 0.49, rounded to 0, and 2 to 0.98, rounded to 1.
  expect_box(out.bbox, {-2000, 0, 0, 1}, "stored box rescaled");
  EXPECT_TRUE(out.instructions.empty());
}

TEST(BboxUnion, SignedExtremes) {
  // Takes the smaller minimum and the larger maximum on each axis.
  expect_box(bbox_union({-5, 3, 10, 20}, {-7, 4, 9, 21}), {-7, 3, 10, 21}, "union");
}

}  // namespace
}  // namespace vemo
