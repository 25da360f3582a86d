// Glyph decoding into the editable glyph and the byte-exact glyph encoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sfnt/glyf.h"

namespace vemo::sfnt {
namespace {

using ByteVec = std::vector<std::uint8_t>;

// The bounding box is set directly from the argument; the tests expect it to come back from
// decoding unchanged.
SimpleGlyph simple_of(std::vector<Contour> contours, Box box = {0, 0, 100, 100}) {
  SimpleGlyph g;
  g.bbox = box;
  g.contours = std::move(contours);
  return g;
}

// On failure this records a non-fatal error and returns an empty vector, so the test goes on.
ByteVec compile_ok(const Glyph& glyph) {
  auto bytes = compile_glyph(glyph);
  EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error().text);
  return bytes.value_or(ByteVec{});
}

// Returns the text from writer_error_text, not the raw error field, so the expected strings follow
// that formatting.
std::string compile_error(const Glyph& glyph) {
  auto bytes = compile_glyph(glyph);
  EXPECT_FALSE(bytes.has_value());
  return bytes ? std::string() : writer_error_text(bytes.error());
}

// Failures become a default Glyph after a non-fatal error is recorded.
Glyph decode(const ByteVec& bytes) {
  auto parsed = parse_glyph(bytes);
  EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error().text);
  return parsed ? glyph_to_editable(*parsed) : Glyph{};
}

// Simple glyph: flags start after header (10), endPts (2 per contour) and instructionLength.
std::size_t flags_start(std::size_t contours) {
  // A 10-byte header, 2 bytes per endPts entry and a 2-byte instructionLength; this assumes no
  // instructions. For one contour that is 14.
  return 10 + 2 * contours + 2;
}

// Traced: contours 1; bbox 0,0,100,100; endPts 2; no instructions; flags 0x31 (on-curve, x and y
// same), 0x32 (off-curve, x short positive, y same), 0x35 (on-curve, x same, y short positive); x
// 0x64; y 0x64; and one pad byte to reach an even 20.
TEST(CompileGlyph, ThreePointGlyphIsTwentyBytes) {
  const Glyph g = simple_of({{{0, 0, true}, {100, 0, false}, {100, 100, true}}});
  const ByteVec expected = {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64, 0x00, 0x64,
                            0x00, 0x02, 0x00, 0x00, 0x31, 0x32, 0x35, 0x64, 0x64, 0x00};
  EXPECT_EQ(compile_ok(g), expected);
}

// Neither case produces bytes, and the bbox of the contourless glyph is not written.
TEST(CompileGlyph, EmptyAndContourlessGlyphsGiveNoBytes) {
  EXPECT_TRUE(compile_ok(EmptyGlyph{}).empty());
  EXPECT_TRUE(compile_ok(simple_of({}, {-5, -5, 5, 5})).empty());
}

// 0x39 is 0x31 with the repeat bit 0x08, and the count byte is the number of extra copies. A run
// of two is written plainly, since repeating would also take two bytes. A run of 256 fills one
// count of 255. With 257, a single flag is left over, and with 259 a second repeat run of 3
// starts.
TEST(CompileGlyph, FlagRunsUseRepeatOnlyFromThreeFlags) {
  struct Case {
    std::size_t points;
    ByteVec flags;
  };
  // Every point sits at the origin and is on-curve: flag 0x31, no coordinate bytes.
  const Case cases[] = {
      {1, {0x31}},
      {2, {0x31, 0x31}},
      {3, {0x39, 2}},
      {256, {0x39, 255}},
      {257, {0x39, 255, 0x31}},
      {258, {0x39, 255, 0x31, 0x31}},
      {259, {0x39, 255, 0x39, 2}},
  };
  for (const Case& c : cases) {
    const ByteVec bytes = compile_ok(simple_of({Contour(c.points, Point{0, 0, true})}));
    ByteVec flags(bytes.begin() + flags_start(1), bytes.end());
    // The glyph's length is even and the header is 14 bytes, so an odd flag count is followed by
    // one pad byte, which this parity test drops.
    if (flags.size() % 2 != c.flags.size() % 2) flags.pop_back();  // the padding byte
    EXPECT_EQ(flags, c.flags) << c.points << " points";
    EXPECT_EQ(bytes.size() % 2, 0u);
  }
}

// In the x bits, 0x02 means one byte and 0x10 then means positive; 0x10 alone means "same", with
// no bytes. Deltas of ±1..±255 take one byte; larger deltas take a big-endian 16-bit word. In the
// wrap rows, 32767 to -32768 is -65535, which is 1 modulo 65,536.
TEST(CompileGlyph, DeltaSizesAndFlags) {
  struct Case {
    std::int16_t from;
    std::int16_t to;
    std::uint8_t x_flags;  // the x bits of the second point's flag
    ByteVec x_bytes;       // x bytes of the second point
  };
  const Case cases[] = {
      {7, 7, 0x10, {}},
      {0, 1, 0x12, {0x01}},
      {0, 255, 0x12, {0xFF}},
      {0, 256, 0x00, {0x01, 0x00}},
      {0, -1, 0x02, {0x01}},
      {0, -255, 0x02, {0xFF}},
      {0, -256, 0x00, {0xFF, 0x00}},
      {32767, -32768, 0x12, {0x01}},  // deltas are taken modulo 65,536
      {-32768, 32767, 0x02, {0x01}},
  };
  for (const Case& c : cases) {
    // The first point is measured from the origin; its x is `from`, its y 0.
    const Glyph g = simple_of({{{c.from, 0, true}, {c.to, 0, true}}});
    const ByteVec bytes = compile_ok(g);
    const std::size_t f = flags_start(1);
    const std::uint8_t second = bytes[f + 1];
    EXPECT_EQ(second & 0x12, c.x_flags) << c.from << " -> " << c.to;
    // In the y bits, 0x20 without 0x04 means the same y, so no y bytes follow.
    EXPECT_EQ(second & 0x24, 0x20) << "y is the same";
    // The first point's own x bytes depend on its delta from the origin: none for 0, one within
    // ±255, and two otherwise.
    const std::size_t first_x_len = c.from == 0 ? 0 : (c.from >= -255 && c.from <= 255) ? 1 : 2;
    const ByteVec x(bytes.begin() + f + 2 + first_x_len,
                    bytes.begin() + f + 2 + first_x_len + c.x_bytes.size());
    EXPECT_EQ(x, c.x_bytes) << c.from << " -> " << c.to;
    // Decoding the wrapped deltas must restore the original coordinates.
    EXPECT_EQ(std::get<SimpleGlyph>(decode(bytes)).contours, std::get<SimpleGlyph>(g).contours);
  }
}

// The second contour starts 5 units from the end of the first, so its x delta is 15 - 10 = 5, not
// 15.
TEST(CompileGlyph, FirstPointOfAContourIsMeasuredFromThePreviousContour) {
  const Glyph g = simple_of({{{10, 20, true}}, {{15, 20, false}}});
  const ByteVec bytes = compile_ok(g);
  // endPts 0, 1; flags 0x37 (x +10, y +20) and 0x32 (x +5, y same); x 0A 05; y 14.
  const ByteVec tail(bytes.begin() + 10, bytes.end());
  EXPECT_EQ(tail,
            (ByteVec{0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x37, 0x32, 0x0A, 0x05, 0x14, 0x00}));
}

CompositeGlyph composite_of(std::vector<Component> components) {
  CompositeGlyph g;
  g.bbox = {-10, -20, 300, 400};
  g.components = std::move(components);
  return g;
}

// Flags and argument bytes of the only component of a one-component composite.
struct OneComponent {
  std::uint16_t flags;
  ByteVec rest;  // arguments and transform
};
// A composite's contour count of -1 is stored as 0xFFFF; flags are at bytes 10–11, the glyph id at
// 12–13 and the arguments from 14.
OneComponent encode_one(const Component& c) {
  const ByteVec bytes = compile_ok(composite_of({c}));
  EXPECT_GE(bytes.size(), 14u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFF);
  return {std::uint16_t(bytes[10] << 8 | bytes[11]), ByteVec(bytes.begin() + 14, bytes.end())};
}

// 0x0002 marks offsets and 0x0001 marks 16-bit arguments. Offsets fit bytes only in -128..127, so
// 128 and -129 need words, where -129 is 0xFF7F. Point indices fit bytes only up to 255, so 256
// needs words.
TEST(CompileGlyph, ComponentArgumentSizes) {
  struct Case {
    Anchor anchor;
    std::uint16_t flags;
    ByteVec args;
  };
  const Case cases[] = {
      {ComponentOffset{-128, 127}, 0x0002, {0x80, 0x7F}},
      {ComponentOffset{128, 0}, 0x0003, {0x00, 0x80, 0x00, 0x00}},
      {ComponentOffset{0, -129}, 0x0003, {0x00, 0x00, 0xFF, 0x7F}},
      {ComponentPoints{255, 0}, 0x0000, {0xFF, 0x00}},
      {ComponentPoints{3, 256}, 0x0001, {0x00, 0x03, 0x01, 0x00}},
  };
  for (const Case& c : cases) {
    Component comp;
    comp.glyph_id = 7;
    comp.anchor = c.anchor;
    const OneComponent got = encode_one(comp);
    EXPECT_EQ(got.flags, c.flags);
    ByteVec args = got.rest;
    // Trailing padding is cut so only the argument bytes are compared.
    if (args.size() > c.args.size()) args.resize(c.args.size());  // padding
    EXPECT_EQ(args, c.args);
  }
}

// Values are 2.14 fixed point, where 0x4000 is 1.0. Identity writes nothing. Equal diagonals write
// one scale with 0x0008. Unequal diagonals write two with 0x0040. Any off-diagonal term, even with
// the other one zero, writes all four with 0x0080.
TEST(CompileGlyph, Transforms) {
  struct Case {
    Transform transform;
    std::uint16_t flags;
    ByteVec values;
  };
  const Case cases[] = {
      {{0x4000, 0, 0, 0x4000}, 0x0002, {}},
      {{0x2000, 0, 0, 0x2000}, 0x000A, {0x20, 0x00}},
      {{0x4000, 0, 0, 0x2000}, 0x0042, {0x40, 0x00, 0x20, 0x00}},
      {{0x4000, 0x1000, 0, 0x4000}, 0x0082, {0x40, 0x00, 0x10, 0x00, 0x00, 0x00, 0x40, 0x00}},
      {{0x4000, 0, -0x2000, 0x3000}, 0x0082, {0x40, 0x00, 0x00, 0x00, 0xE0, 0x00, 0x30, 0x00}},
  };
  for (const Case& c : cases) {
    Component comp;
    comp.anchor = ComponentOffset{1, 2};
    comp.transform = c.transform;
    const OneComponent got = encode_one(comp);
    EXPECT_EQ(got.flags, c.flags);
    // Skips the two byte arguments of the {1, 2} offset.
    EXPECT_EQ(ByteVec(got.rest.begin() + 2, got.rest.end()), c.values);
  }
}

// With all five booleans set, component a carries 0x0004, 0x0200, 0x0400, 0x0800 and 0x1000, plus
// 0x0020 because b follows. Being last, b carries only the offset flag.
TEST(CompileGlyph, ComponentFlagsAndMoreComponents) {
  Component a;
  a.glyph_id = 1;
  a.flags = {true, true, true, true, true};
  Component b;
  b.glyph_id = 2;
  const ByteVec bytes = compile_ok(composite_of({a, b}));
  // a: flags, id, two byte args; b: flags, id, two byte args.
  ASSERT_EQ(bytes.size(), 10u + 6u + 6u);
  EXPECT_EQ(bytes[10] << 8 | bytes[11], 0x0004 | 0x0200 | 0x0400 | 0x0800 | 0x1000 | 0x0020 | 0x2);
  EXPECT_EQ(bytes[16] << 8 | bytes[17], 0x0002);
  EXPECT_EQ(bytes[18] << 8 | bytes[19], 2);
}

// Each limit is checked on both sides: 65535 instruction bytes give 10 + 2 + 2 + 65535 + 1 flag =
// 65550, an even size with no pad. The contour limit is 32766, and a single contour may hold 65536
// points but not 65537.
TEST(CompileGlyph, Refusals) {
  SimpleGlyph long_program = simple_of({{{0, 0, true}}});
  long_program.instructions.assign(65536, 0);
  EXPECT_EQ(compile_error(long_program), "instructions len overflows");
  long_program.instructions.resize(65535);
  EXPECT_EQ(compile_ok(long_program).size(), 10u + 2 + 2 + 65535 + 1);

  EXPECT_EQ(compile_error(composite_of({})), "composite glyph must have components");

  const SimpleGlyph many = simple_of(std::vector<Contour>(32767, Contour{{0, 0, true}}));
  EXPECT_EQ(compile_error(many), "simple glyph has more than 32766 contours");
  const SimpleGlyph most = simple_of(std::vector<Contour>(32766, Contour{{0, 0, true}}));
  EXPECT_FALSE(compile_ok(most).empty());

  EXPECT_EQ(compile_error(simple_of({{{0, 0, true}}, {}})), "contour has no points");
  EXPECT_EQ(compile_error(simple_of({Contour(65537, Point{})})),
            "simple glyph has more than 65536 points");
}

// Coordinates at both ends of the int16 range must survive the delta encoding, and the bbox comes
// back exactly as stored.
TEST(ParseGlyph, RoundTripKeepsWhatTravels) {
  SimpleGlyph s = simple_of({{{-32768, 32767, true}, {32767, -32768, false}, {0, 0, true}},
                             {{300, -300, false}, {300, -300, true}}},
                            {-32768, -32768, 32767, 32767});
  s.instructions = {0xB0, 0x01, 0x2C};
  const Glyph back = decode(compile_ok(s));
  const auto& got = std::get<SimpleGlyph>(back);
  EXPECT_EQ(got.contours, s.contours);
  EXPECT_EQ(got.instructions, s.instructions);
  EXPECT_EQ(got.bbox.x_min, -32768);
  EXPECT_EQ(got.bbox.y_max, 32767);

  Component a;
  a.glyph_id = 300;
  a.anchor = ComponentOffset{-129, 127};
  a.transform = {0x4000, 0x1000, -0x1000, 0x3000};
  a.flags = {true, false, true, false, true};
  Component b;
  b.glyph_id = 2;
  b.anchor = ComponentPoints{256, 3};
  b.transform = {0x2000, 0, 0, 0x2000};
  b.flags = {false, true, false, true, false};
  CompositeGlyph c = composite_of({a, b});
  c.instructions = {0x2C};
  const Glyph back_c = decode(compile_ok(c));
  const auto& got_c = std::get<CompositeGlyph>(back_c);
  EXPECT_EQ(got_c.components, c.components);
  EXPECT_EQ(got_c.instructions, c.instructions);
  EXPECT_EQ(got_c.bbox.x_min, -10);
  EXPECT_EQ(got_c.bbox.y_max, 400);
}

// Bits 0x40 and 0x80 are kept in the parsed point flags but dropped by glyph_to_editable, so
// compiling again gives plain 0x31.
TEST(ParseGlyph, StoredFlagBitsDoNotTravel) {
  // The three-point glyph with OVERLAP_SIMPLE and bit 0x80 set on its first flag.
  ByteVec bytes = compile_ok(simple_of({{{0, 0, true}, {100, 0, false}, {100, 100, true}}}));
  bytes[flags_start(1)] |= 0xC0;
  auto parsed = parse_glyph(bytes);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(std::get<ParsedSimpleGlyph>(*parsed).points[0].flags, 0xF1);
  EXPECT_EQ(bytes[flags_start(1)], 0xF1);
  const ByteVec again = compile_ok(glyph_to_editable(*parsed));
  EXPECT_EQ(again[flags_start(1)], 0x31);

  // WE_HAVE_INSTRUCTIONS on a component and NON_OVERLAPPING (0x4000) are derived again.
  Component comp;
  comp.glyph_id = 5;
  ByteVec cbytes = compile_ok(composite_of({comp}));
  // Byte 10 is the high byte of the component flags. The appended bytes are instruction length 1,
  // instruction 0x2C and a pad.
  cbytes[10] |= 0x41;  // 0x4000 and 0x0100
  cbytes.insert(cbytes.end(), {0x00, 0x01, 0x2C, 0x00});
  const Glyph c = decode(cbytes);
  EXPECT_EQ(std::get<CompositeGlyph>(c).instructions, ByteVec{0x2C});
  CompositeGlyph stripped = std::get<CompositeGlyph>(c);
  stripped.instructions.clear();
  const ByteVec re = compile_ok(stripped);
  // After the instructions are cleared, 0x0100 and 0x4000 are both gone, leaving only the offset
  // flag.
  EXPECT_EQ(re[10] << 8 | re[11], 0x0002);
}

TEST(ParseGlyph, MalformedDataIsRefused) {
  const ByteVec good = compile_ok(simple_of({{{0, 0, true}, {300, 0, false}, {300, 300, true}}}));
  struct Case {
    std::string name;
    ByteVec bytes;
    std::string text;
  };
  ByteVec falling = compile_ok(simple_of({{{0, 0, true}, {1, 1, true}}, {{2, 2, true}}}));
  falling[12] = 0;
  falling[13] = 0;  // second end point 0, below the first (1)
  ByteVec overshoot = compile_ok(simple_of({Contour(3, Point{0, 0, true})}));
  overshoot[flags_start(1) + 1] = 3;  // three more copies of a flag of three points
  Component comp;
  comp.anchor = ComponentOffset{300, 300};
  const ByteVec composite = compile_ok(composite_of({comp}));
  ByteVec claims_instructions = composite;
  claims_instructions[10] |= 0x01;  // WE_HAVE_INSTRUCTIONS, no length follows
  claims_instructions.resize(composite.size());
  const Case cases[] = {
      {"truncated coordinates", ByteVec(good.begin(), good.end() - 2),
       "An offset was out of bounds"},
      {"truncated flags", ByteVec(good.begin(), good.begin() + flags_start(1) + 1),
       "An offset was out of bounds"},
      {"short header", ByteVec(good.begin(), good.begin() + 9), "An offset was out of bounds"},
      {"falling end points", falling, "glyph contour end points are not ascending"},
      {"repeat past the points", overshoot, "An offset was out of bounds"},
      {"truncated component", ByteVec(composite.begin(), composite.end() - 1),
       "An offset was out of bounds"},
      {"missing instruction length", claims_instructions, "An offset was out of bounds"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_glyph(c.bytes);
    ASSERT_FALSE(parsed.has_value()) << c.name;
    EXPECT_EQ(parsed.error().text, c.text) << c.name;
  }
}

// Ten bytes of composite header decode to no components, while compiling an empty composite is
// refused.
TEST(ParseGlyph, HeaderOnlyCompositeHasNoComponents) {
  Component comp;
  const ByteVec bytes = compile_ok(composite_of({comp}));
  const Glyph g = decode(ByteVec(bytes.begin(), bytes.begin() + 10));
  EXPECT_TRUE(std::get<CompositeGlyph>(g).components.empty());
}

// Zero bytes decode as EmptyGlyph rather than as an error.
TEST(ParseGlyph, EmptyDataIsAnEmptyGlyph) {
  EXPECT_TRUE(std::holds_alternative<EmptyGlyph>(decode({})));
}

}  // namespace
}  // namespace vemo::sfnt
