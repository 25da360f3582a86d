// How a font stands against the mapping, and how far donor fonts would fill its gaps.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "remap/donor_view.h"
#include "remap/mapping.h"
#include "sfnt/reader.h"

namespace vemo {

inline constexpr std::size_t kMaxExamples = 20;

struct MappingAnalysis {
  std::uint64_t mapping_entries = 0;
  std::uint64_t exact = 0;
  std::uint64_t mismatched = 0;
  std::uint64_t missing_source = 0;
  std::uint64_t missing_target = 0;
  std::vector<std::string> missing_source_examples;
  std::vector<std::string> mismatch_examples;
};

struct DonorCoverage {
  std::uint64_t covered_source = 0;
  std::uint64_t remaining_source = 0;
  std::vector<std::string> remaining_source_examples;
};

// A font after the prologue (signature refusal, opening, cmap), over borrowed bytes.
struct OpenedFont {
  sfnt::Font font;
  sfnt::Bytes cmap;
  // Bounds the cmap's answers (sfnt::cmap_lookup); none without a readable maxp.
  std::optional<std::uint32_t> glyph_count;
};

// The prologue with the main font's texts: the refusal alone, "cannot parse OpenType font: "
// and "cannot parse cmap table: " + the reader's text.
Result<OpenedFont> open_main_font(std::span<const std::uint8_t> data);
// The prologue with the donor texts of the coverage check: "donor <label> is not a supported
// font: ", "cannot parse donor <label> as OpenType: ", "cannot parse donor <label> cmap: ".
Result<OpenedFont> open_donor_font(const DonorView& donor);
// For the generated font: no signature test; "generated font cannot be parsed: " and
// "generated cmap cannot be parsed: ".
Result<OpenedFont> open_generated_font(std::span<const std::uint8_t> data);

// The font has a glyph: the lookup answers, and not with glyph 0.
bool has_glyph(const OpenedFont& font, std::uint32_t code_point);

Result<MappingAnalysis> analyse_mapping(std::span<const std::uint8_t> font,
                                        const std::vector<MappingEntry>& mapping);

Result<DonorCoverage> donor_coverage(std::span<const std::uint8_t> main_font,
                                     std::span<const DonorView> donors,
                                     const std::vector<MappingEntry>& mapping);

// Sources of the mapping for which the font's cmap gives no glyph (or glyph 0).
std::set<std::uint32_t> missing_sources(const OpenedFont& font,
                                        const std::vector<MappingEntry>& mapping);

// Example texts of the first kMaxExamples entries, in mapping order, whose source is in the set.
std::vector<std::string> remaining_examples(const std::vector<MappingEntry>& mapping,
                                            const std::set<std::uint32_t>& missing);

// first_line + "\n  <example>" for each listed example + "\n  ... and N more" when total
// exceeds the number listed (at most kMaxExamples examples are listed).
std::string entry_listing(std::string first_line, const std::vector<std::string>& examples,
                          std::uint64_t total);

}  // namespace vemo
