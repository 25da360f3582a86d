// The output font's character map: the input's answers, donor glyphs and the mapping's targets,
// encoded as new Unicode format 4 and format 12 subtables beside the input's other records.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "lib/error.h"
#include "sfnt/cmap_write.h"
#include "sfnt/reader.h"

namespace vemo {

struct CmapRebuild {
  sfnt::EditableCmap cmap;  // records in their final order
  std::uint64_t cmap_changed = 0;
  std::uint64_t cmap_already_mapped = 0;
};

// Every scalar value the cmap answers, ascending, each with what cmap_lookup gives for it: the
// answer of the first encoding record that answers, glyph 0 included.
std::vector<sfnt::CmapPair> cmap_answers(sfnt::Bytes cmap);

// Ascending platformID, then encodingID.
bool encoding_record_order(const sfnt::EncodingRecord& a, const sfnt::EncodingRecord& b);

// input_cmap: the input font's cmap bytes; donor_additions: the merge's filled map (or empty);
// assignments: (target, source glyph) per resolved entry, in mapping order. With glyph_count
// (the input font's), an input answer with a glyph id beyond it is an error.
Result<CmapRebuild> rebuild_cmap(
    sfnt::Bytes input_cmap, const std::map<std::uint32_t, std::uint32_t>& donor_additions,
    std::span<const std::pair<std::uint32_t, std::uint32_t>> assignments,
    std::optional<std::uint32_t> glyph_count = std::nullopt);

}  // namespace vemo
