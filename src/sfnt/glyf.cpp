/*
 * Decodes one glyph's stored bytes into a parsed form, turns that into an editable form, and
 * encodes an editable glyph back into glyf bytes. parse_glyph reads the 10-byte header through a
 * bounds-checked Cursor, then hands the rest to parse_simple or parse_composite according to the
 * sign of numberOfContours; every short read becomes the shared out-of-bounds error.
 * glyph_to_editable drops the stored flags, so compile_glyph derives every flag, argument size and
 * repeat run again from the points and components. The encoder follows the reader's arithmetic:
 * coordinate deltas are taken modulo 65,536, and each encoded glyph is padded to an even length.
 */
#include "sfnt/glyf.h"

#include <cstddef>
#include <optional>
#include <utility>

namespace vemo::sfnt {

namespace {

constexpr std::size_t kMaxSimpleContours = 32766;
constexpr std::size_t kMaxInstructionBytes = 65535;
// The count can reach 65,536 because the last end point, at most 65,535, is the index of the last
// point.
constexpr std::size_t kMaxPoints = 65536;  // endPtsOfContours are 16-bit

// Both parsers use this, so every truncation reports the same out-of-bounds text.
std::unexpected<ReaderError> bounds_error() {
  return std::unexpected(out_of_bounds());
}

// A bounds-checked big-endian cursor over borrowed bytes.
class Cursor {
 public:
  // pos_ never passes data_.size(), so the data_.size() - pos_ checks below cannot wrap.
  explicit Cursor(Bytes data) : data_(data) {}

  bool skip(std::size_t n) {
    if (n > data_.size() - pos_) return false;
    pos_ += n;
    return true;
  }
  std::optional<std::uint8_t> u8() {
    if (pos_ >= data_.size()) return std::nullopt;
    return data_[pos_++];
  }
  std::optional<std::uint16_t> u16() {
    if (data_.size() - pos_ < 2) return std::nullopt;
    const std::uint16_t v = std::uint16_t(data_[pos_] << 8 | data_[pos_ + 1]);
    pos_ += 2;
    return v;
  }
  std::optional<std::int16_t> i16() {
    auto v = u16();
    if (!v) return std::nullopt;
    return std::int16_t(*v);
  }
  // Gives a view into the borrowed bytes, so parsed instructions stay valid only as long as the
  // caller's data.
  std::optional<Bytes> bytes(std::size_t n) {
    if (n > data_.size() - pos_) return std::nullopt;
    Bytes out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  bool at_end() const { return pos_ == data_.size(); }

 private:
  Bytes data_;
  std::size_t pos_ = 0;
};

// Reads one axis of coordinates; `short_bit` and `same_bit` select the axis. Fails, reading
// nothing, when the data end before the last coordinate.
bool read_coordinates(Cursor& in, std::vector<ParsedPoint>& points, std::uint8_t short_bit,
                      std::uint8_t same_bit, bool is_x) {
  // Sums the bytes this axis needs before reading any of them: 1 for a short delta, 0 for a
  // repeated value and 2 otherwise. A truncated axis therefore fails before any point is changed.
  std::size_t needed = 0;
  for (const ParsedPoint& p : points) {
    needed += (p.flags & short_bit) ? 1 : (p.flags & same_bit) ? 0 : 2;
  }
  const auto data = in.bytes(needed);
  if (!data) return false;
  const std::uint8_t* at = data->data();
  std::uint16_t value = 0;  // running sum, modulo 65,536
  for (ParsedPoint& p : points) {
    std::uint16_t delta = 0;
    if (p.flags & short_bit) {
      const std::uint8_t b = *at++;
      // With the short bit set, the same bit gives the sign: set means +b and clear means -b. A
      // negative delta is stored as 65,536 - b so that the wrapping sum subtracts it; for example,
      // value 10 with b 5 gives 10 + 65,531, which is 5 modulo 65,536.
      delta = (p.flags & same_bit) ? b : std::uint16_t(-b);
    } else if (!(p.flags & same_bit)) {
      // With neither bit set the delta is a signed 16-bit word. With only the same bit set the
      // delta stays 0, which repeats the previous value.
      delta = std::uint16_t(at[0] << 8 | at[1]);
      at += 2;
    }
    // The sum wraps instead of overflowing, and the result is read back as int16, which matches
    // the encoder's delta arithmetic.
    value = std::uint16_t(value + delta);
    (is_x ? p.x : p.y) = std::int16_t(value);
  }
  return true;
}

ReaderResult<ParsedGlyph> parse_simple(Cursor& in, std::int16_t contour_count, Box bbox) {
  ParsedSimpleGlyph glyph;
  glyph.bbox = bbox;
  // contour_count is never negative here, because parse_glyph sends negative counts to
  // parse_composite.
  glyph.end_points.reserve(std::size_t(contour_count));
  for (int i = 0; i < contour_count; ++i) {
    auto end = in.u16();
    if (!end) return bounds_error();
    // Equal or falling end points would make a contour of no points, which is no outline.
    if (!glyph.end_points.empty() && *end <= glyph.end_points.back()) {
      return std::unexpected(ReaderError{"glyph contour end points are not ascending"});
    }
    glyph.end_points.push_back(*end);
  }
  auto instruction_length = in.u16();
  if (!instruction_length) return bounds_error();
  auto instructions = in.bytes(*instruction_length);
  if (!instructions) return bounds_error();
  glyph.instructions = *instructions;

  // The point count is the last end point plus one. With no contours there are no flags or
  // coordinates to read.
  const std::size_t point_count =
      glyph.end_points.empty() ? 0 : std::size_t(glyph.end_points.back()) + 1;
  glyph.points.resize(point_count);
  for (std::size_t i = 0; i < point_count;) {
    auto flag = in.u8();
    if (!flag) return bounds_error();
    std::size_t run = 1;
    // REPEAT_FLAG is followed by a count of further copies; for example, a flag followed by 3
    // fills four points.
    if (*flag & kRepeatFlag) {
      auto repeat = in.u8();
      if (!repeat) return bounds_error();
      run += *repeat;
    }
    // A run that would go past the last point is refused as out of bounds instead of being cut
    // short.
    if (run > point_count - i) return bounds_error();
    for (std::size_t k = 0; k < run; ++k) glyph.points[i++].flags = *flag;
  }
  // All X coordinates are stored before any Y coordinate, so the two calls must run in this order.
  if (!read_coordinates(in, glyph.points, kXShortVector, kXIsSameOrPositive, true) ||
      !read_coordinates(in, glyph.points, kYShortVector, kYIsSameOrPositive, false)) {
    return bounds_error();
  }
  return glyph;
}

ReaderResult<ParsedGlyph> parse_composite(Cursor& in, Box bbox) {
  ParsedCompositeGlyph glyph;
  glyph.bbox = bbox;
  bool have_instructions = false;
  // A composite whose data end right after the header gets no components and no error. Otherwise
  // records are read until one lacks MORE_COMPONENTS.
  bool more = !in.at_end();
  while (more) {
    ParsedComponent c;
    auto flags = in.u16();
    auto glyph_id = in.u16();
    if (!flags || !glyph_id) return bounds_error();
    c.flags = *flags;
    c.glyph_id = *glyph_id;
    // The same stored argument is read as signed when it is an offset and as unsigned when it is a
    // point number; for example, byte 0xFF is -1 as an offset and 255 as a point number.
    const bool xy = c.flags & kArgsAreXyValues;
    if (c.flags & kArg1And2AreWords) {
      auto a1 = in.u16();
      auto a2 = in.u16();
      if (!a1 || !a2) return bounds_error();
      c.arg1 = xy ? std::int32_t(std::int16_t(*a1)) : std::int32_t(*a1);
      c.arg2 = xy ? std::int32_t(std::int16_t(*a2)) : std::int32_t(*a2);
    } else {
      auto a1 = in.u8();
      auto a2 = in.u8();
      if (!a1 || !a2) return bounds_error();
      c.arg1 = xy ? std::int32_t(std::int8_t(*a1)) : std::int32_t(*a1);
      c.arg2 = xy ? std::int32_t(std::int8_t(*a2)) : std::int32_t(*a2);
    }
    // The transform is the identity unless a scale flag is set. Only the first scale flag found,
    // in this order, is used.
    std::optional<std::int16_t> s0 = kF2Dot14One, s1 = 0, s2 = 0, s3 = kF2Dot14One;
    if (c.flags & kWeHaveAScale) {
      s0 = in.i16();
      s3 = s0;
    } else if (c.flags & kWeHaveAnXAndYScale) {
      s0 = in.i16();
      s3 = in.i16();
    } else if (c.flags & kWeHaveATwoByTwo) {
      s0 = in.i16();
      s1 = in.i16();
      s2 = in.i16();
      s3 = in.i16();
    }
    if (!s0 || !s1 || !s2 || !s3) return bounds_error();
    c.xscale = *s0;
    c.scale01 = *s1;
    c.scale10 = *s2;
    c.yscale = *s3;
    // Instructions follow the component records when any component set WE_HAVE_INSTRUCTIONS, not
    // only when the last one did.
    have_instructions = have_instructions || (c.flags & kWeHaveInstructions);
    more = c.flags & kMoreComponents;
    glyph.components.push_back(c);
  }
  if (have_instructions) {
    auto length = in.u16();
    if (!length) return bounds_error();
    auto instructions = in.bytes(*length);
    if (!instructions) return bounds_error();
    glyph.instructions = *instructions;
  }
  return glyph;
}

// ---- Encoding ----

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  // Big-endian: the high byte is written first.
  out.push_back(std::uint8_t(v >> 8));
  out.push_back(std::uint8_t(v));
}

// Each value is written as its two's-complement bit pattern; a composite passes -1 for contours.
void put_header(std::vector<std::uint8_t>& out, std::int16_t contours, const Box& box) {
  put_u16(out, std::uint16_t(contours));
  put_u16(out, std::uint16_t(box.x_min));
  put_u16(out, std::uint16_t(box.y_min));
  put_u16(out, std::uint16_t(box.x_max));
  put_u16(out, std::uint16_t(box.y_max));
}

// Appends one axis delta and gives the flag bits it sets.
std::uint8_t put_delta(std::vector<std::uint8_t>& out, std::int16_t delta, std::uint8_t short_bit,
                       std::uint8_t same_bit) {
  // A zero delta takes no bytes: the same bit without the short bit tells read_coordinates to
  // repeat the previous value.
  if (delta == 0) return same_bit;
  // Deltas from 1 to 255 take one byte, and the set same bit marks them positive.
  if (delta >= 1 && delta <= 255) {
    out.push_back(std::uint8_t(delta));
    return short_bit | same_bit;
  }
  // Deltas from -255 to -1 store their magnitude, and the clear same bit marks them negative.
  if (delta >= -255 && delta <= -1) {
    out.push_back(std::uint8_t(-delta));
    return short_bit;
  }
  // Any other delta is a full word with neither bit set; for example, 300 writes 0x01 0x2C.
  put_u16(out, std::uint16_t(delta));
  return 0;
}

// A run of three or more identical flags is one flag with REPEAT_FLAG and a count of at most
// 255 further copies; shorter runs are written out.
void put_flag_runs(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& flags) {
  for (std::size_t i = 0; i < flags.size();) {
    const std::uint8_t flag = flags[i];
    std::size_t run = 1;
    while (i + run < flags.size() && flags[i + run] == flag) ++run;
    i += run;
    // For example, a run of 260 writes flag|REPEAT and 255, which covers 256 points, then
    // flag|REPEAT and 3 for the remaining 4. A run of 257 leaves one flag, which is written
    // plainly. A run of two costs two bytes either way, so repeats start at three.
    while (run >= 3) {
      const std::size_t repeats = run - 1 < 255 ? run - 1 : 255;
      out.push_back(flag | kRepeatFlag);
      out.push_back(std::uint8_t(repeats));
      run -= repeats + 1;
    }
    for (; run > 0; --run) out.push_back(flag);
  }
}

std::expected<std::vector<std::uint8_t>, WriterError> compile_simple(const SimpleGlyph& glyph) {
  // A simple glyph with no contours encodes to no bytes, the same as an empty glyph.
  if (glyph.contours.empty()) return std::vector<std::uint8_t>{};
  if (glyph.contours.size() > kMaxSimpleContours) {
    return std::unexpected(WriterError{"simple glyph has more than 32766 contours"});
  }
  std::size_t point_count = 0;
  for (const Contour& contour : glyph.contours) {
    // An empty contour would repeat its predecessor's end point, which parse_simple refuses.
    if (contour.empty()) return std::unexpected(WriterError{"contour has no points"});
    point_count += contour.size();
  }
  if (point_count > kMaxPoints) {
    return std::unexpected(WriterError{"simple glyph has more than 65536 points"});
  }

  // Room for the longest encoding (a flag and two words per point), so nothing grows.
  std::vector<std::uint8_t> out;
  // The 12 bytes are the 10-byte header plus the instruction length. Each end point takes 2 bytes,
  // each point at most 5 (a flag and two word deltas), and 1 byte allows for padding.
  out.reserve(12 + 2 * glyph.contours.size() + glyph.instructions.size() + 5 * point_count + 1);
  put_header(out, std::int16_t(glyph.contours.size()), glyph.bbox);
  std::size_t running = 0;
  for (const Contour& contour : glyph.contours) {
    running += contour.size();
    // End points are running point totals minus one; with at most 65,536 points the last one fits
    // in 16 bits.
    put_u16(out, std::uint16_t(running - 1));
  }
  put_u16(out, std::uint16_t(glyph.instructions.size()));
  out.insert(out.end(), glyph.instructions.begin(), glyph.instructions.end());

  std::vector<std::uint8_t> flags;
  std::vector<std::uint8_t> xs;
  std::vector<std::uint8_t> ys;
  flags.reserve(point_count);
  xs.reserve(2 * point_count);
  ys.reserve(2 * point_count);
  std::uint16_t last_x = 0;
  std::uint16_t last_y = 0;
  for (const Contour& contour : glyph.contours) {
    for (const Point& p : contour) {
      // Deltas are computed in unsigned 16-bit arithmetic and then read as signed. For example,
      // going from 32767 to -32768 encodes as +1, and the reader's wrapping sum undoes it.
      const auto dx = std::int16_t(std::uint16_t(std::uint16_t(p.x) - last_x));
      const auto dy = std::int16_t(std::uint16_t(std::uint16_t(p.y) - last_y));
      std::uint8_t flag = p.on_curve ? kOnCurvePoint : 0;
      // Each delta goes into its own axis buffer; flags, X bytes and Y bytes are then written as
      // three consecutive blocks.
      flag |= put_delta(xs, dx, kXShortVector, kXIsSameOrPositive);
      flag |= put_delta(ys, dy, kYShortVector, kYIsSameOrPositive);
      flags.push_back(flag);
      last_x = std::uint16_t(p.x);
      last_y = std::uint16_t(p.y);
    }
  }
  put_flag_runs(out, flags);
  out.insert(out.end(), xs.begin(), xs.end());
  out.insert(out.end(), ys.begin(), ys.end());
  if (out.size() % 2 != 0) out.push_back(0);
  return out;
}

bool fits_i8(std::int16_t v) {
  return v >= -128 && v <= 127;
}

std::expected<std::vector<std::uint8_t>, WriterError> compile_composite(
    const CompositeGlyph& glyph) {
  // A composite with no components is refused.
  if (glyph.components.empty()) {
    return std::unexpected(WriterError{"composite glyph must have components"});
  }
  std::vector<std::uint8_t> out;
  put_header(out, -1, glyph.bbox);
  for (std::size_t i = 0; i < glyph.components.size(); ++i) {
    const Component& c = glyph.components[i];
    const bool last = i + 1 == glyph.components.size();
    std::uint16_t flags = 0;
    // MORE_COMPONENTS is set on every record but the last. WE_HAVE_INSTRUCTIONS is set only on the
    // last, and the instructions follow all the records.
    if (!last) flags |= kMoreComponents;
    if (last && !glyph.instructions.empty()) flags |= kWeHaveInstructions;

    std::vector<std::uint8_t> args;
    if (const auto* offset = std::get_if<ComponentOffset>(&c.anchor)) {
      flags |= kArgsAreXyValues;
      // Offsets use bytes only when both fit in int8; for example, (10, 200) makes both arguments
      // words.
      if (fits_i8(offset->x) && fits_i8(offset->y)) {
        args = {std::uint8_t(offset->x), std::uint8_t(offset->y)};
      } else {
        flags |= kArg1And2AreWords;
        put_u16(args, std::uint16_t(offset->x));
        put_u16(args, std::uint16_t(offset->y));
      }
    } else {
      const auto& points = std::get<ComponentPoints>(c.anchor);
      // Point numbers are unsigned, so bytes hold them only when both are below 256.
      if (points.base < 256 && points.component < 256) {
        args = {std::uint8_t(points.base), std::uint8_t(points.component)};
      } else {
        flags |= kArg1And2AreWords;
        put_u16(args, points.base);
        put_u16(args, points.component);
      }
    }

    const Transform& t = c.transform;
    std::vector<std::int16_t> scales;
    // Picks the shortest scale form: nothing for the identity, one value for a uniform scale, two
    // for separate x and y scales, and four when either off-diagonal term is nonzero.
    if (t.scale01 == 0 && t.scale10 == 0 && t.xscale == t.yscale) {
      if (t.xscale != kF2Dot14One) {
        flags |= kWeHaveAScale;
        scales = {t.xscale};
      }
    } else if (t.scale01 == 0 && t.scale10 == 0) {
      flags |= kWeHaveAnXAndYScale;
      scales = {t.xscale, t.yscale};
    } else {
      flags |= kWeHaveATwoByTwo;
      scales = {t.xscale, t.scale01, t.scale10, t.yscale};
    }

    // Only these five flags come from the editable form; the argument and scale flags were derived
    // above.
    if (c.flags.round_xy_to_grid) flags |= kRoundXyToGrid;
    if (c.flags.use_my_metrics) flags |= kUseMyMetrics;
    if (c.flags.overlap_compound) flags |= kOverlapCompound;
    if (c.flags.scaled_component_offset) flags |= kScaledComponentOffset;
    if (c.flags.unscaled_component_offset) flags |= kUnscaledComponentOffset;

    put_u16(out, flags);
    put_u16(out, c.glyph_id);
    out.insert(out.end(), args.begin(), args.end());
    // Each record is written as flags, glyph id, arguments, then scales.
    for (std::int16_t s : scales) put_u16(out, std::uint16_t(s));
  }
  if (!glyph.instructions.empty()) {
    put_u16(out, std::uint16_t(glyph.instructions.size()));
    out.insert(out.end(), glyph.instructions.begin(), glyph.instructions.end());
  }
  if (out.size() % 2 != 0) out.push_back(0);
  return out;
}

}  // namespace

ReaderResult<ParsedGlyph> parse_glyph(Bytes data) {
  // Empty data gives a glyph with no outline, not an error.
  if (data.empty()) return ParsedEmptyGlyph{};
  Cursor in(data);
  auto contours = in.i16();
  auto x_min = in.i16();
  auto y_min = in.i16();
  auto x_max = in.i16();
  auto y_max = in.i16();
  if (!contours || !x_min || !y_min || !x_max || !y_max) return bounds_error();
  const Box bbox{*x_min, *y_min, *x_max, *y_max};
  // Any negative numberOfContours, not only -1, is read as a composite.
  if (*contours < 0) return parse_composite(in, bbox);
  return parse_simple(in, *contours, bbox);
}

Glyph glyph_to_editable(const ParsedGlyph& parsed) {
  if (const auto* simple = std::get_if<ParsedSimpleGlyph>(&parsed)) {
    SimpleGlyph glyph;
    glyph.bbox = simple->bbox;
    glyph.contours.reserve(simple->end_points.size());
    std::size_t start = 0;
    // parse_simple keeps end_points strictly ascending, so every contour gets at least one point
    // and points[end] is in range.
    for (std::uint16_t end : simple->end_points) {
      Contour contour;
      contour.reserve(std::size_t(end) + 1 - start);
      for (std::size_t i = start; i <= end; ++i) {
        const ParsedPoint& p = simple->points[i];
        contour.push_back(Point{p.x, p.y, (p.flags & kOnCurvePoint) != 0});
      }
      glyph.contours.push_back(std::move(contour));
      start = std::size_t(end) + 1;
    }
    glyph.instructions.assign(simple->instructions.begin(), simple->instructions.end());
    return glyph;
  }
  if (const auto* composite = std::get_if<ParsedCompositeGlyph>(&parsed)) {
    CompositeGlyph glyph;
    glyph.bbox = composite->bbox;
    glyph.components.reserve(composite->components.size());
    for (const ParsedComponent& pc : composite->components) {
      Component c;
      c.glyph_id = pc.glyph_id;
      if (pc.flags & kArgsAreXyValues) {
        // The arguments are narrowed back to 16 bits. Whether they were stored as bytes or words
        // is not kept; compile_composite decides that again.
        c.anchor = ComponentOffset{std::int16_t(pc.arg1), std::int16_t(pc.arg2)};
      } else {
        c.anchor = ComponentPoints{std::uint16_t(pc.arg1), std::uint16_t(pc.arg2)};
      }
      c.transform = Transform{pc.xscale, pc.scale01, pc.scale10, pc.yscale};
      c.flags.round_xy_to_grid = pc.flags & kRoundXyToGrid;
      c.flags.use_my_metrics = pc.flags & kUseMyMetrics;
      c.flags.overlap_compound = pc.flags & kOverlapCompound;
      c.flags.scaled_component_offset = pc.flags & kScaledComponentOffset;
      c.flags.unscaled_component_offset = pc.flags & kUnscaledComponentOffset;
      glyph.components.push_back(c);
    }
    glyph.instructions.assign(composite->instructions.begin(), composite->instructions.end());
    return glyph;
  }
  return EmptyGlyph{};
}

std::expected<std::vector<std::uint8_t>, WriterError> compile_glyph(const Glyph& glyph) {
  const std::vector<std::uint8_t>* instructions = nullptr;
  if (const auto* simple = std::get_if<SimpleGlyph>(&glyph)) instructions = &simple->instructions;
  if (const auto* comp = std::get_if<CompositeGlyph>(&glyph)) instructions = &comp->instructions;
  // The limit is checked here for both glyph kinds, because each writes its instruction length as
  // a 16-bit field.
  if (instructions && instructions->size() > kMaxInstructionBytes) {
    return std::unexpected(WriterError{"instructions len overflows"});
  }
  if (const auto* simple = std::get_if<SimpleGlyph>(&glyph)) return compile_simple(*simple);
  if (const auto* comp = std::get_if<CompositeGlyph>(&glyph)) return compile_composite(*comp);
  return std::vector<std::uint8_t>{};
}

const std::string& writer_error_text(const WriterError& error) {
  return error.text;
}

}  // namespace vemo::sfnt
