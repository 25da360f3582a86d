// The output font's character map: the input's answers, donor glyphs and the mapping's targets,
// encoded as new Unicode format 4 and format 12 subtables beside the input's other records.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/error.h"
#include "sfnt/cmap_write.h"
#include "sfnt/reader.h"

namespace vemo {

struct CmapRebuild {
  sfnt::EditableCmap cmap;  // records in their final order
  std::uint64_t cmap_changed = 0;
  std::uint64_t cmap_already_mapped = 0;
};

// Every scalar value the cmap answers, ascending, each with what cmap_lookup gives for it with
// the same glyph count: the answer of the first Unicode record that answers, glyph 0 included.
std::vector<sfnt::CmapPair> cmap_answers(sfnt::Bytes cmap,
                                         std::optional<std::uint32_t> glyph_count = std::nullopt);

// Per-code-point lookups with cmap_lookup's answers. A lookup walks every encoding record, so a
// cmap with many records (a hostile font may list 65,535) is answered from its cmap_answers.
class CmapIndex {
 public:
  // glyph_count: the font's (none when unknown), as cmap_lookup takes it.
  explicit CmapIndex(sfnt::Bytes cmap, std::optional<std::uint32_t> glyph_count);
  std::optional<std::uint32_t> lookup(std::uint32_t code_point) const;
  // An answer other than glyph 0.
  bool has_glyph(std::uint32_t code_point) const {
    const auto glyph = lookup(code_point);
    return glyph.has_value() && *glyph != 0;
  }

 private:
  sfnt::Bytes cmap_;
  std::optional<std::uint32_t> glyph_count_;
  std::optional<std::vector<sfnt::CmapPair>> answers_;
};

// Ascending platformID, then encodingID.
bool encoding_record_order(const sfnt::EncodingRecord& a, const sfnt::EncodingRecord& b);

// input_cmap: the input font's cmap bytes; donor_additions: the merge's filled map (or empty);
// assignments: (target, source glyph) per resolved entry, in mapping order; glyph_count: the
// input font's (none when unknown), which bounds the input's answers as in cmap_lookup.
Result<CmapRebuild> rebuild_cmap(
    sfnt::Bytes input_cmap, const std::map<std::uint32_t, std::uint32_t>& donor_additions,
    std::span<const std::pair<std::uint32_t, std::uint32_t>> assignments,
    std::optional<std::uint32_t> glyph_count = std::nullopt);

}  // namespace vemo
