// The donor glyph merge (src/donor): fills missing source glyphs from donor TrueType fonts.
// Includes src/base, src/platform, src/sfnt and src/remap.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "base/error.h"
#include "remap/donor_view.h"
#include "sfnt/reader.h"

namespace vemo {

struct DonorMerge {
  // The merged glyf: the main font's glyphs as they are (borrowed from the main font given to
  // merge_donors), then the copied ones.
  sfnt::Bytes glyf_main;
  std::vector<std::uint8_t> glyf;
  std::vector<std::uint8_t> loca;
  std::vector<std::uint8_t> head;
  std::vector<std::uint8_t> hhea;
  std::vector<std::uint8_t> hmtx;
  std::vector<std::uint8_t> maxp;
  std::optional<std::vector<std::uint8_t>> post;  // version 3.0, when the main font has post
  std::map<std::uint32_t, std::uint32_t> filled;  // source code point -> new glyph id
  std::set<sfnt::Tag> removed_tables;             // vhea, vmtx, hdmx, LTSH, sbix present
  std::uint64_t fonts_used = 0;
  std::uint64_t glyphs_added = 0;
  std::uint64_t mappings_filled = 0;
  std::uint64_t scaled_fonts = 0;
  std::uint64_t hints_stripped = 0;
};

Result<DonorMerge> merge_donors(std::span<const std::uint8_t> main_font,
                                std::span<const DonorView> donors,
                                const std::set<std::uint32_t>& missing_sources);

}  // namespace vemo
