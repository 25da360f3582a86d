// TrueType glyph data: the parsed form of one glyph as stored, the editable form that a copy
// carries, and the encoder that writes an editable glyph back as glyf bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "sfnt/reader.h"
#include "sfnt/tables.h"

namespace vemo::sfnt {

// Simple glyph point flags.
inline constexpr std::uint8_t kOnCurvePoint = 0x01;
inline constexpr std::uint8_t kXShortVector = 0x02;
inline constexpr std::uint8_t kYShortVector = 0x04;
inline constexpr std::uint8_t kRepeatFlag = 0x08;
inline constexpr std::uint8_t kXIsSameOrPositive = 0x10;
inline constexpr std::uint8_t kYIsSameOrPositive = 0x20;
inline constexpr std::uint8_t kOverlapSimple = 0x40;

// Composite glyph component flags.
inline constexpr std::uint16_t kArg1And2AreWords = 0x0001;
inline constexpr std::uint16_t kArgsAreXyValues = 0x0002;
inline constexpr std::uint16_t kRoundXyToGrid = 0x0004;
inline constexpr std::uint16_t kWeHaveAScale = 0x0008;
inline constexpr std::uint16_t kMoreComponents = 0x0020;
inline constexpr std::uint16_t kWeHaveAnXAndYScale = 0x0040;
inline constexpr std::uint16_t kWeHaveATwoByTwo = 0x0080;
inline constexpr std::uint16_t kWeHaveInstructions = 0x0100;
inline constexpr std::uint16_t kUseMyMetrics = 0x0200;
inline constexpr std::uint16_t kOverlapCompound = 0x0400;
inline constexpr std::uint16_t kScaledComponentOffset = 0x0800;
inline constexpr std::uint16_t kUnscaledComponentOffset = 0x1000;

inline constexpr std::int16_t kF2Dot14One = 0x4000;

// ---- Parsed glyph: the stored glyph decoded, with its stored flags kept. ----

struct ParsedPoint {
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::uint8_t flags = 0;  // the stored flag byte of this point (runs expanded)
};

struct ParsedSimpleGlyph {
  Box bbox;
  std::vector<std::uint16_t> end_points;  // strictly ascending
  std::vector<ParsedPoint> points;
  Bytes instructions;  // borrowed from the glyph data
};

struct ParsedComponent {
  std::uint16_t flags = 0;  // as stored
  std::uint16_t glyph_id = 0;
  // Offsets (signed) when kArgsAreXyValues is set, else point numbers (unsigned).
  std::int32_t arg1 = 0;
  std::int32_t arg2 = 0;
  // F2Dot14 xscale, scale01, scale10, yscale; identity when none is stored.
  std::int16_t xscale = kF2Dot14One;
  std::int16_t scale01 = 0;
  std::int16_t scale10 = 0;
  std::int16_t yscale = kF2Dot14One;
};

struct ParsedCompositeGlyph {
  Box bbox;
  std::vector<ParsedComponent> components;
  Bytes instructions;  // borrowed from the glyph data
};

struct ParsedEmptyGlyph {};

using ParsedGlyph = std::variant<ParsedEmptyGlyph, ParsedSimpleGlyph, ParsedCompositeGlyph>;

// Decodes one glyph's bytes as loca_glyph gives them (empty data: an empty glyph). A glyph
// is composite when numberOfContours is negative. Data that run past the glyph's bytes fail
// with "An offset was out of bounds"; a composite with no component record after its header
// has no components.
ReaderResult<ParsedGlyph> parse_glyph(Bytes data);

// ---- Editable glyph: what a copy carries; every stored flag is derived again. ----

struct Point {
  std::int16_t x = 0;
  std::int16_t y = 0;
  bool on_curve = false;
  friend bool operator==(const Point&, const Point&) = default;
};

using Contour = std::vector<Point>;

struct SimpleGlyph {
  Box bbox;  // as stored, never recomputed
  std::vector<Contour> contours;
  std::vector<std::uint8_t> instructions;
};

struct ComponentOffset {
  std::int16_t x = 0;
  std::int16_t y = 0;
  friend bool operator==(const ComponentOffset&, const ComponentOffset&) = default;
};

struct ComponentPoints {
  std::uint16_t base = 0;
  std::uint16_t component = 0;
  friend bool operator==(const ComponentPoints&, const ComponentPoints&) = default;
};

using Anchor = std::variant<ComponentOffset, ComponentPoints>;

struct Transform {
  std::int16_t xscale = kF2Dot14One;
  std::int16_t scale01 = 0;
  std::int16_t scale10 = 0;
  std::int16_t yscale = kF2Dot14One;
  friend bool operator==(const Transform&, const Transform&) = default;
};

struct ComponentFlags {
  bool round_xy_to_grid = false;
  bool use_my_metrics = false;
  bool overlap_compound = false;
  bool scaled_component_offset = false;
  bool unscaled_component_offset = false;
  friend bool operator==(const ComponentFlags&, const ComponentFlags&) = default;
};

struct Component {
  std::uint16_t glyph_id = 0;
  Anchor anchor;
  Transform transform;
  ComponentFlags flags;
  friend bool operator==(const Component&, const Component&) = default;
};

struct CompositeGlyph {
  Box bbox;  // as stored, never recomputed
  std::vector<Component> components;
  std::vector<std::uint8_t> instructions;
};

struct EmptyGlyph {};

using Glyph = std::variant<EmptyGlyph, SimpleGlyph, CompositeGlyph>;

Glyph glyph_to_editable(const ParsedGlyph& parsed);

// ---- Encoder ----

struct WriterError {
  std::string text;
};

// The encoded glyph, always of even length; an empty glyph and a simple glyph without
// contours give no bytes.
std::expected<std::vector<std::uint8_t>, WriterError> compile_glyph(const Glyph& glyph);

const std::string& writer_error_text(const WriterError& error);

}  // namespace vemo::sfnt
