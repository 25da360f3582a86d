// Copies donor glyphs (composites with their components) into the merged font, rescaled to
// the main font's units per em and stripped of instructions.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "donor/metrics.h"
#include "sfnt/glyf.h"
#include "sfnt/reader.h"
#include "sfnt/tables.h"

namespace vemo {

// The merge's working record, lent to every copy.
struct MergeState {
  // The glyf bytes after the first `glyf_base`, which stay in the main font and are not copied.
  std::vector<std::uint8_t> glyf;
  std::size_t glyf_base = 0;
  std::vector<std::uint32_t> loca_offsets;  // one more entry than `metrics`
  std::vector<GlyphMetric> metrics;         // its length is the next new glyph id
  std::vector<std::uint8_t> head;
  std::vector<std::uint8_t> hhea;
  std::vector<std::uint8_t> maxp;
  std::vector<GlyphBoxRecord> boxes;  // one per added glyph
  sfnt::Box union_bbox;
  std::uint64_t hints_stripped = 0;
  std::uint16_t main_units_per_em = 0;
};

// The read-only inputs of one donor.
struct DonorGlyphs {
  std::string_view label;
  sfnt::LocaView loca;
  sfnt::Bytes glyf;
  sfnt::HmtxView hmtx;
  std::uint16_t num_glyphs = 0;
  std::uint16_t units_per_em = 0;  // never 0
};

// Donor glyph id -> new glyph id, and the ids whose copy has begun; one of each per donor.
using GlyphIdMap = std::map<std::uint32_t, std::uint32_t>;
using InProgress = std::set<std::uint32_t>;

inline constexpr std::uint32_t kMaxGlyphId = 65534;

// Copies one donor glyph and every component it needs; gives its new glyph id.
Result<std::uint32_t> copy_donor_glyph(const DonorGlyphs& donor, std::uint32_t glyph_id,
                                       MergeState& state, GlyphIdMap& glyph_id_map,
                                       InProgress& in_progress);

// Copies the components of a composite and gives it back with new ids and rescaled offsets.
Result<sfnt::CompositeGlyph> rebuild_composite(sfnt::CompositeGlyph glyph, const DonorGlyphs& donor,
                                               MergeState& state, GlyphIdMap& glyph_id_map,
                                               InProgress& in_progress);

Result<sfnt::SimpleGlyph> scale_simple_glyph(sfnt::SimpleGlyph glyph, std::uint16_t main_upem,
                                             std::uint16_t donor_upem);
Result<sfnt::Box> scale_bbox(const sfnt::Box& box, std::uint16_t main_upem,
                             std::uint16_t donor_upem);
// value * main / donor, rounded to nearest with halves away from zero.
Result<std::int16_t> scale_i16(std::int16_t value, std::uint16_t main_upem,
                               std::uint16_t donor_upem, std::string_view label);
Result<std::uint16_t> scale_u16(std::uint16_t value, std::uint16_t main_upem,
                                std::uint16_t donor_upem);

ToolError donor_glyph_compile_error(std::uint32_t glyph_id, std::string_view label,
                                    const sfnt::WriterError& error);

sfnt::Box bbox_union(const sfnt::Box& a, const sfnt::Box& b);

}  // namespace vemo
