// merge_donors over a main font and one donor font: the merged glyph tables agree with each
// other, and every copied glyph decodes and names only glyphs that exist.
#include <cstddef>
#include <cstdint>
#include <set>
#include <variant>
#include <vector>

#include "donor/merge.h"
#include "fuzz/fuzz_support.h"
#include "remap/analysis.h"
#include "sfnt/glyf.h"
#include "sfnt/tables.h"

using namespace vemo;

namespace {

// A field past the end of a merged table aborts through check, so a short table is reported as a
// broken invariant instead of being read out of bounds.
std::uint16_t u16_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  fuzz::check(at + 2 <= bytes.size(), "a merged table holds its field");
  return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::FontPair pair = fuzz::split_pair(fuzz::as_input(data, size));
  const auto& mapping = fuzz::mapping();

  // As the build asks: the sources the main font lacks; all of them when its cmap is unusable.
  std::set<std::uint32_t> missing;
  // missing is a set, so a source that appears in several mapping entries is asked of the donor
  // only once.
  if (const auto opened = open_main_font(pair.main)) {
    missing = missing_sources(*opened, mapping);
  } else {
    for (const MappingEntry& entry : mapping) missing.insert(entry.source);
  }
  const DonorView donors[] = {{"donor.ttf", pair.donor}};
  const auto merge = merge_donors(pair.main, donors, missing);
  if (!merge) return 0;

  // Offset 4 of maxp is numGlyphs, the merged font's glyph count. The copied glyphs hold the last
  // glyphs_added ids below it.
  const std::uint32_t total = u16_at(merge->maxp, 4);
  fuzz::check(merge->glyphs_added > 0 && merge->glyphs_added <= total, "glyphs were added");
  // Offset 34 of hhea is numberOfHMetrics. When it equals the glyph count, every glyph has a
  // 4-byte long metric, which is what the hmtx size check below relies on.
  fuzz::check(u16_at(merge->hhea, 34) == total, "every glyph has a long metric");
  fuzz::check(merge->hmtx.size() == 4 * std::size_t{total}, "hmtx holds every glyph");
  fuzz::check(merge->mappings_filled == merge->filled.size(), "filled mappings are counted");
  // This cannot underflow, because glyphs_added <= total was checked above. For example, total 120
  // with 20 added gives first_new 100, so every filled glyph must lie in 100 to 119.
  const std::uint32_t first_new = total - static_cast<std::uint32_t>(merge->glyphs_added);
  for (const auto& [cp, glyph] : merge->filled) {
    fuzz::check(missing.contains(cp), "only missing sources are filled");
    fuzz::check(glyph >= first_new && glyph < total, "a filled source names a new glyph");
    fuzz::check(glyph != 0, "a filled source never shows .notdef");
  }

  // Offset 50 of head is indexToLocFormat: 1 selects 32-bit loca offsets and any other value
  // 16-bit ones.
  const bool long_loca = u16_at(merge->head, 50) == 1;
  const sfnt::LocaView loca{merge->loca, long_loca};
  // Each glyph's bytes run from its own entry to the next one, so n glyphs need n + 1 entries.
  fuzz::check(loca.size() == std::size_t{total} + 1, "loca has one entry per glyph and an end");
  fuzz::check(sfnt::loca_is_ascending(loca), "loca ascends");
  // The merged glyf is the main font's glyphs (borrowed) followed by the copied ones.
  std::vector<std::uint8_t> glyf(merge->glyf_main.begin(), merge->glyf_main.end());
  glyf.insert(glyf.end(), merge->glyf.begin(), merge->glyf.end());
  // The last loca entry must equal the combined length of the borrowed and copied glyf bytes, not
  // only the copied part.
  fuzz::check(loca.entry(total) == glyf.size(), "loca ends at the end of glyf");
  // Only the copied ids are decoded; ids below first_new are the main font's glyphs, taken as they
  // were.
  for (std::uint32_t id = first_new; id < total; ++id) {
    const auto bytes = sfnt::loca_glyph(loca, id, glyf);
    fuzz::check(bytes.has_value(), "a copied glyph is located");
    const auto glyph = sfnt::parse_glyph(*bytes);
    fuzz::check(glyph.has_value(), "a copied glyph decodes");
    if (const auto* composite = std::get_if<sfnt::ParsedCompositeGlyph>(&*glyph)) {
      fuzz::check(composite->instructions.empty(), "a copied composite has no instructions");
      for (const sfnt::ParsedComponent& component : composite->components) {
        // The copy gives donor components new ids, so a component id below first_new or at or past
        // total would point into the main font or past the end.
        fuzz::check(component.glyph_id >= first_new && component.glyph_id < total,
                    "a copied component names a copied glyph");
      }
    } else if (const auto* simple = std::get_if<sfnt::ParsedSimpleGlyph>(&*glyph)) {
      fuzz::check(simple->instructions.empty(), "a copied glyph has no instructions");
    }
  }
  return 0;
}
