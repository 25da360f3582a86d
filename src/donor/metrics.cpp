/*
 * Reads and patches big-endian 16-bit fields in the head, hhea and maxp copies, with bounds
 * checks, and builds the hmtx, loca and post bytes for the merged font. glyph_metric resolves one
 * glyph's advance and left side bearing from an hmtx view. main_metrics uses it for every main
 * glyph, and encode_hmtx writes the merged list back as long metrics. update_hhea and
 * update_head_bbox only widen the main font's values using the added glyphs. merge_maxp_limits
 * raises the main font's outline limits to those of each donor used.
 */
#include "donor/metrics.h"

#include "donor/message.h"

#include <algorithm>
#include <string>

namespace vemo {

namespace {

std::unexpected<ToolError> truncated(std::string_view label, std::size_t length,
                                     std::size_t needed) {
  // The message reports the actual length and the byte count the access needed.
  return fail_string(concat(label, " is truncated: ", length, " bytes, need at least ", needed));
}

// Saturates side bearings and extents that do not fit in 16 bits instead of letting them wrap.
std::int32_t clamp_i16(std::int32_t v) {
  return std::clamp<std::int32_t>(v, -32768, 32767);
}

// These are the maxp version 1.0 offsets of maxPoints, maxContours, maxCompositePoints,
// maxCompositeContours, maxComponentElements and maxComponentDepth. The instruction limits between
// offsets 14 and 26 keep the main font's values.
constexpr std::size_t kMaxpOutlineLimitOffsets[] = {6, 8, 10, 12, 28, 30};

}  // namespace

Result<std::uint16_t> read_u16_field(std::span<const std::uint8_t> buffer, std::size_t offset,
                                     std::string_view label) {
  // Testing size() < 2 first keeps size() - 2 from underflowing. For example, a 1-byte buffer
  // fails here instead of wrapping to a huge bound.
  if (buffer.size() < 2 || offset > buffer.size() - 2) {
    return truncated(label, buffer.size(), offset + 2);
  }
  // Big-endian: the byte at `offset` is the high byte.
  return std::uint16_t(buffer[offset] << 8 | buffer[offset + 1]);
}

Result<void> write_u16_field(std::span<std::uint8_t> buffer, std::size_t offset,
                             std::uint16_t value, std::string_view label) {
  if (buffer.size() < 2 || offset > buffer.size() - 2) {
    return truncated(label, buffer.size(), offset + 2);
  }
  buffer[offset] = std::uint8_t(value >> 8);
  buffer[offset + 1] = std::uint8_t(value);
  return {};
}

Result<void> require_len(std::size_t length, std::size_t needed, std::string_view label) {
  if (length < needed) return truncated(label, length, needed);
  return {};
}

Result<GlyphMetric> glyph_metric(const sfnt::HmtxView& hmtx, std::uint32_t glyph_id,
                                 std::uint32_t glyph_count, std::string_view label) {
  if (glyph_id >= glyph_count) {
    return fail_string(
        concat(label, " metric request gid ", glyph_id, " exceeds numGlyphs=", glyph_count));
  }
  const std::size_t long_count = hmtx.long_metric_count();
  if (long_count == 0) return fail_string(concat(label, " hmtx has no long metrics"));
  // Glyphs below the long-metric count have their own advance and lsb.
  if (glyph_id < long_count) {
    return GlyphMetric{hmtx.advance(glyph_id), hmtx.long_lsb(glyph_id)};
  }
  // Later glyphs reuse the last long advance and take their lsb from the trailing array. With
  // long_count 3, gid 5 gets advance(2) and side_bearing(2).
  const std::size_t k = glyph_id - long_count;
  if (k >= hmtx.side_bearing_count()) {
    return fail_string(concat(label, " hmtx has no metric for gid ", glyph_id));
  }
  return GlyphMetric{hmtx.advance(long_count - 1), hmtx.side_bearing(k)};
}

Result<std::vector<GlyphMetric>> main_metrics(const sfnt::Font& main_font,
                                              std::uint32_t glyph_count) {
  auto hmtx = sfnt::read_hmtx(main_font);
  if (!hmtx) return fail_string("cannot parse main font hmtx: " + hmtx.error().text);
  // The per-glyph step: the main font's metric of one glyph.
  const auto main_glyph_metric = [&](std::uint32_t gid) {
    return glyph_metric(*hmtx, gid, glyph_count, "main font");
  };
  std::vector<GlyphMetric> metrics;
  metrics.reserve(glyph_count);
  // Metrics are pushed in glyph id order, so an index into the result is a glyph id.
  for (std::uint32_t gid = 0; gid < glyph_count; ++gid) {
    auto metric = main_glyph_metric(gid);
    if (!metric) return std::unexpected(std::move(metric.error()));
    metrics.push_back(*metric);
  }
  return metrics;
}

Result<LocaTable> build_loca(std::span<const std::uint32_t> offsets) {
  // The short format stores offset / 2 in 16 bits, so the largest offset it can hold is 0x1FFFF.
  // For example, 0x1FFFE is stored as 0xFFFF.
  constexpr std::uint32_t kShortLimit = 0x1FFFF;
  const bool all_even =
      std::all_of(offsets.begin(), offsets.end(), [](std::uint32_t o) { return o % 2 == 0; });
  // Only the last offset is compared: the list is ascending when it comes from the merge.
  const bool is_short = all_even && (offsets.empty() || offsets.back() <= kShortLimit);
  LocaTable loca;
  loca.long_format = !is_short;
  loca.bytes.reserve(offsets.size() * (is_short ? 2 : 4));
  for (std::uint32_t offset : offsets) {
    if (is_short) {
      // Checked for each offset, because is_short looked at the last offset only.
      if (offset > kShortLimit) return fail_str("short loca offset exceeds 16-bit range");
      const std::uint32_t half = offset / 2;
      loca.bytes.push_back(std::uint8_t(half >> 8));
      loca.bytes.push_back(std::uint8_t(half));
    } else {
      loca.bytes.push_back(std::uint8_t(offset >> 24));
      loca.bytes.push_back(std::uint8_t(offset >> 16));
      loca.bytes.push_back(std::uint8_t(offset >> 8));
      loca.bytes.push_back(std::uint8_t(offset));
    }
  }
  return loca;
}

Result<void> update_head_bbox(std::span<std::uint8_t> head, const sfnt::Box& box) {
  // Each signed bound is written as its two's-complement 16-bit pattern.
  if (auto r = write_u16_field(head, 36, std::uint16_t(box.x_min), "head.xMin"); !r) return r;
  if (auto r = write_u16_field(head, 38, std::uint16_t(box.y_min), "head.yMin"); !r) return r;
  if (auto r = write_u16_field(head, 40, std::uint16_t(box.x_max), "head.xMax"); !r) return r;
  return write_u16_field(head, 42, std::uint16_t(box.y_max), "head.yMax");
}

std::vector<std::uint8_t> encode_hmtx(std::span<const GlyphMetric> metrics) {
  std::vector<std::uint8_t> out;
  out.reserve(metrics.size() * 4);
  for (const GlyphMetric& m : metrics) {
    // The signed lsb is written as its two's-complement bit pattern.
    const auto lsb = std::uint16_t(m.lsb);
    out.insert(out.end(), {std::uint8_t(m.advance >> 8), std::uint8_t(m.advance),
                           std::uint8_t(lsb >> 8), std::uint8_t(lsb)});
  }
  return out;
}

Result<void> update_hhea(std::span<std::uint8_t> hhea, std::span<const GlyphMetric> added,
                         std::span<const GlyphBoxRecord> boxes) {
  if (auto r = require_len(hhea.size(), 36, "hhea"); !r) return r;
  if (added.size() != boxes.size()) {
    return fail_str("internal donor metric/bbox counts disagree during hhea update");
  }
  auto advance_max = read_u16_field(hhea, 10, "hhea.advanceWidthMax");
  if (!advance_max) return std::unexpected(advance_max.error());
  auto min_lsb = read_u16_field(hhea, 12, "hhea.minLeftSideBearing");
  if (!min_lsb) return std::unexpected(min_lsb.error());
  auto min_rsb = read_u16_field(hhea, 14, "hhea.minRightSideBearing");
  if (!min_rsb) return std::unexpected(min_rsb.error());
  auto max_extent = read_u16_field(hhea, 16, "hhea.xMaxExtent");
  if (!max_extent) return std::unexpected(max_extent.error());

  // The main font's values are the starting point, so the added glyphs can only widen each
  // extreme.
  std::uint16_t advance_width_max = *advance_max;
  std::int16_t min_left = std::int16_t(*min_lsb);
  std::int16_t min_right = std::int16_t(*min_rsb);
  std::int16_t x_max_extent = std::int16_t(*max_extent);
  for (std::size_t i = 0; i < added.size(); ++i) {
    const GlyphMetric& m = added[i];
    const GlyphBoxRecord& b = boxes[i];
    // A glyph without an outline counts as width 0, so its extent is its lsb.
    const std::int32_t width =
        b.has_outline ? std::int32_t(b.box.x_max) - std::int32_t(b.box.x_min) : 0;
    advance_width_max = std::max(advance_width_max, m.advance);
    min_left = std::min(min_left, m.lsb);
    const std::int32_t extent = std::int32_t(m.lsb) + width;
    // Example: lsb 50, box 40..540 (width 500) and advance 600 give an extent of 550 and an rsb of
    // 50.
    const std::int32_t rsb = std::int32_t(m.advance) - extent;
    min_right = std::min(min_right, std::int16_t(clamp_i16(rsb)));
    x_max_extent = std::max(x_max_extent, std::int16_t(clamp_i16(extent)));
  }

  if (auto r = write_u16_field(hhea, 10, advance_width_max, "hhea.advanceWidthMax"); !r) return r;
  if (auto r = write_u16_field(hhea, 12, std::uint16_t(min_left), "hhea.minLeftSideBearing"); !r) {
    return r;
  }
  if (auto r = write_u16_field(hhea, 14, std::uint16_t(min_right), "hhea.minRightSideBearing");
      !r) {
    return r;
  }
  return write_u16_field(hhea, 16, std::uint16_t(x_max_extent), "hhea.xMaxExtent");
}

Result<std::vector<std::uint8_t>> post_v3_header(std::span<const std::uint8_t> post) {
  if (auto r = require_len(post.size(), 32, "post table"); !r) return std::unexpected(r.error());
  // Keeps the 32-byte fixed header and drops the rest. Version 3.0 carries no glyph names, so
  // names need not cover the added glyphs.
  std::vector<std::uint8_t> out(post.begin(), post.begin() + 32);
  out[0] = 0x00;
  out[1] = 0x03;
  out[2] = 0x00;
  out[3] = 0x00;
  return out;
}

Result<void> merge_maxp_limits(std::span<std::uint8_t> maxp, const sfnt::Font& donor,
                               std::string_view label) {
  const auto maxp_tag = sfnt::make_tag("maxp");
  const auto donor_maxp = sfnt::table_data(donor, maxp_tag);
  if (!donor_maxp) {
    return fail_string(
        concat("donor ", label, " maxp table ", sfnt::tag_text(maxp_tag), " is missing"));
  }
  // Only the lengths decide: a 32-byte table is taken as version 1.0 whatever it says.
  if (maxp.size() < 32 || donor_maxp->size() < 32) {
    return fail_string(
        concat("donor merge requires TrueType maxp version 1.0 tables (", label, ")"));
  }
  // Each limit becomes the larger of the two fonts' values, so the merged maxp covers glyphs from
  // both.
  for (std::size_t offset : kMaxpOutlineLimitOffsets) {
    auto own = read_u16_field(maxp, offset, "main maxp outline limit");
    if (!own) return std::unexpected(own.error());
    auto theirs = read_u16_field(*donor_maxp, offset, "donor maxp outline limit");
    if (!theirs) return std::unexpected(theirs.error());
    if (auto r = write_u16_field(maxp, offset, std::max(*own, *theirs), "maxp outline limit"); !r) {
      return r;
    }
  }
  return {};
}

}  // namespace vemo
