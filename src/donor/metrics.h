// Byte-level rewriting of the glyph-dependent tables (loca, head, hhea, hmtx, maxp, post)
// when the donor merge appends glyphs, and the horizontal metric of one glyph.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sfnt/reader.h"
#include "sfnt/tables.h"

namespace vemo {

struct GlyphMetric {
  std::uint16_t advance = 0;
  std::int16_t lsb = 0;
  friend bool operator==(const GlyphMetric&, const GlyphMetric&) = default;
};

// One per appended glyph; `box` is read only when `has_outline` is set.
struct GlyphBoxRecord {
  bool has_outline = false;
  sfnt::Box box;
};

// Big-endian 16-bit field access; failure is "<label> is truncated: <len> bytes, need at least
// <offset + 2>".
Result<std::uint16_t> read_u16_field(std::span<const std::uint8_t> buffer, std::size_t offset,
                                     std::string_view label);
Result<void> write_u16_field(std::span<std::uint8_t> buffer, std::size_t offset,
                             std::uint16_t value, std::string_view label);
Result<void> require_len(std::size_t length, std::size_t needed, std::string_view label);

// The metric of one glyph from an hmtx view; `label` names the font.
Result<GlyphMetric> glyph_metric(const sfnt::HmtxView& hmtx, std::uint32_t glyph_id,
                                 std::uint32_t glyph_count, std::string_view label);

// One metric per main-font glyph, glyph 0 first.
Result<std::vector<GlyphMetric>> main_metrics(const sfnt::Font& main_font,
                                              std::uint32_t glyph_count);

struct LocaTable {
  std::vector<std::uint8_t> bytes;
  bool long_format = false;
};
Result<LocaTable> build_loca(std::span<const std::uint32_t> offsets);

Result<void> update_head_bbox(std::span<std::uint8_t> head, const sfnt::Box& box);

std::vector<std::uint8_t> encode_hmtx(std::span<const GlyphMetric> metrics);

// Folds the added glyphs into advanceWidthMax, minLeftSideBearing, minRightSideBearing and
// xMaxExtent.
Result<void> update_hhea(std::span<std::uint8_t> hhea, std::span<const GlyphMetric> added,
                         std::span<const GlyphBoxRecord> boxes);

Result<std::vector<std::uint8_t>> post_v3_header(std::span<const std::uint8_t> post);

// Raises the six outline limits of the maxp working copy to the donor's where larger.
Result<void> merge_maxp_limits(std::span<std::uint8_t> maxp, const sfnt::Font& donor,
                               std::string_view label);

}  // namespace vemo
