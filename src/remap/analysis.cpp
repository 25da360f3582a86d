/*
 * Opens fonts through one shared prologue and measures them against the mapping. font_prologue
 * optionally tests the signature, then opens the font, reads its cmap and takes the declared glyph
 * count, putting the caller's prefix before each failure's text; the three open_ functions differ
 * only in those prefixes and in whether the signature is tested. analyse_mapping puts each entry
 * into exactly one of four counts, while donor_coverage shrinks a set of missing sources donor by
 * donor. Glyph 0 counts as no glyph throughout.
 */
#include "remap/analysis.h"

#include <string>
#include <utility>

#include "remap/cmap_rebuild.h"
#include "sfnt/tables.h"

namespace vemo {
namespace {

// The words of one caller of the prologue; an empty refusal prefix means the signature is
// not tested.
struct PrologueTexts {
  bool test_signature = true;
  std::string refusal_prefix;
  std::string open_prefix;
  std::string cmap_prefix;
};

Result<OpenedFont> font_prologue(std::span<const std::uint8_t> data, const PrologueTexts& texts) {
  // The signature test runs before open_font, so a refused font reports the refusal and not a
  // parse error.
  if (texts.test_signature) {
    if (const auto refusal = sfnt::signature_refusal(data)) {
      return fail_string(texts.refusal_prefix + std::string(*refusal));
    }
  }
  auto font = sfnt::open_font(data);
  if (!font) return fail_string(texts.open_prefix + sfnt::reader_error_text(font.error()));
  const auto cmap = sfnt::read_cmap(*font);
  if (!cmap) return fail_string(texts.cmap_prefix + sfnt::reader_error_text(cmap.error()));
  // A missing glyph count is no failure; it is carried along and bounds later lookups only when
  // present.
  const std::optional<std::uint32_t> glyph_count = sfnt::declared_glyph_count(*font);
  return OpenedFont{std::move(*font), *cmap, glyph_count};
}

}  // namespace

Result<OpenedFont> open_main_font(std::span<const std::uint8_t> data) {
  return font_prologue(data,
                       {true, "", "cannot parse OpenType font: ", "cannot parse cmap table: "});
}

Result<OpenedFont> open_donor_font(const DonorView& donor) {
  const std::string label(donor.label);
  return font_prologue(donor.data, {true, "donor " + label + " is not a supported font: ",
                                    "cannot parse donor " + label + " as OpenType: ",
                                    "cannot parse donor " + label + " cmap: "});
}

Result<OpenedFont> open_generated_font(std::span<const std::uint8_t> data) {
  return font_prologue(
      data, {false, "", "generated font cannot be parsed: ", "generated cmap cannot be parsed: "});
}

bool has_glyph(const OpenedFont& font, std::uint32_t code_point) {
  const auto glyph = sfnt::cmap_lookup(font.cmap, code_point, font.glyph_count);
  return glyph.has_value() && *glyph != 0;
}

Result<MappingAnalysis> analyse_mapping(std::span<const std::uint8_t> font,
                                        const std::vector<MappingEntry>& mapping) {
  const auto opened = open_main_font(font);
  if (!opened) return std::unexpected(opened.error());
  // CmapIndex rather than cmap_lookup, because each entry asks twice and a cmap with many records
  // is then answered from one precomputed table.
  const CmapIndex cmap(opened->cmap, opened->glyph_count);

  MappingAnalysis analysis;
  analysis.mapping_entries = mapping.size();
  for (const MappingEntry& entry : mapping) {
    const auto source = cmap.lookup(entry.source);
    const auto target = cmap.lookup(entry.target);
    // The source is tested first, so an entry lacking both glyphs counts only in missing_source;
    // missing_target therefore counts entries whose source does have a glyph.
    if (!source || *source == 0) {
      ++analysis.missing_source;
      // Examples stop at kMaxExamples while the count keeps growing, so entry_listing can add "...
      // and N more".
      if (analysis.missing_source_examples.size() < kMaxExamples) {
        analysis.missing_source_examples.push_back(example_text(entry));
      }
    } else if (!target || *target == 0) {
      ++analysis.missing_target;
    } else if (*source == *target) {
      ++analysis.exact;
    } else {
      ++analysis.mismatched;
      if (analysis.mismatch_examples.size() < kMaxExamples) {
        analysis.mismatch_examples.push_back(example_text(entry) +
                                             " source_gid=" + std::to_string(*source) +
                                             " target_gid=" + std::to_string(*target));
      }
    }
  }
  return analysis;
}

std::set<std::uint32_t> missing_sources(const OpenedFont& font,
                                        const std::vector<MappingEntry>& mapping) {
  std::set<std::uint32_t> missing;
  const CmapIndex index(font.cmap, font.glyph_count);
  for (const MappingEntry& entry : mapping) {
    if (!index.has_glyph(entry.source)) missing.insert(entry.source);
  }
  return missing;
}

std::vector<std::string> remaining_examples(const std::vector<MappingEntry>& mapping,
                                            const std::set<std::uint32_t>& missing) {
  std::vector<std::string> examples;
  for (const MappingEntry& entry : mapping) {
    if (examples.size() == kMaxExamples) break;
    if (missing.contains(entry.source)) examples.push_back(example_text(entry));
  }
  return examples;
}

Result<DonorCoverage> donor_coverage(std::span<const std::uint8_t> main_font,
                                     std::span<const DonorView> donors,
                                     const std::vector<MappingEntry>& mapping) {
  const auto main = open_main_font(main_font);
  if (!main) return std::unexpected(main.error());
  std::set<std::uint32_t> missing = missing_sources(*main, mapping);
  // Kept before the donors erase from the set: with 10 missing and donors covering 7,
  // covered_source is 7 and remaining_source 3.
  const std::size_t required = missing.size();

  // Every donor is opened, also once nothing is missing, so a broken one is always reported.
  for (const DonorView& donor : donors) {
    const auto opened = open_donor_font(donor);
    if (!opened) return std::unexpected(opened.error());
    const CmapIndex index(opened->cmap, opened->glyph_count);
    // A donor removes only the code points it maps to a non-zero glyph, and a code point removed
    // by an earlier donor is not asked again.
    std::erase_if(missing, [&](std::uint32_t cp) { return index.has_glyph(cp); });
  }

  DonorCoverage coverage;
  coverage.covered_source = required - missing.size();
  coverage.remaining_source = missing.size();
  // Examples follow mapping order, not code point order, and at most kMaxExamples are taken.
  coverage.remaining_source_examples = remaining_examples(mapping, missing);
  return coverage;
}

std::string entry_listing(std::string first_line, const std::vector<std::string>& examples,
                          std::uint64_t total) {
  std::uint64_t listed = 0;
  for (const std::string& example : examples) {
    // Examples past kMaxExamples are dropped even when passed in; with 25 examples and a total of
    // 30, 20 are listed and then "... and 10 more". A total not above the listed count adds no
    // tail.
    if (listed == kMaxExamples) break;
    first_line += "\n  ";
    first_line += example;
    ++listed;
  }
  if (total > listed) first_line += "\n  ... and " + std::to_string(total - listed) + " more";
  return first_line;
}

}  // namespace vemo
