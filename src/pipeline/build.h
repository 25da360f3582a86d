// The pipeline (src/pipeline): the one place where the remapping core and the donor merge meet.
// Includes every layer below it, nothing of src/main.
//
// The build: from the main font, donors, mapping and options to verified output bytes.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "remap/donor_view.h"
#include "remap/mapping.h"
#include "sfnt/reader.h"

namespace vemo {

struct BuildOptions {
  std::string face_name;
  bool allow_missing = false;
};

struct BuildReport {
  std::uint64_t mapping_entries = 0;
  std::uint64_t mapping_applied = 0;
  std::uint64_t cmap_changed = 0;
  std::uint64_t cmap_already_mapped = 0;
  std::uint64_t missing_source = 0;
  std::uint64_t donor_fonts = 0;
  std::uint64_t donor_fonts_used = 0;
  std::uint64_t donor_mappings_filled = 0;
  std::uint64_t donor_glyphs_added = 0;
  std::uint64_t donor_scaled_fonts = 0;
  std::uint64_t donor_hints_stripped = 0;
  std::vector<std::string> glyph_dependent_tables_removed;
  bool post_converted_to_v3 = false;
  std::uint64_t name_records_updated = 0;
  std::uint64_t name_records_added = 0;
  bool os2_shift_jis_bit_added = false;
  bool dsig_removed = false;
  std::uint64_t input_bytes = 0;
  std::uint64_t output_bytes = 0;
};

struct BuildOutput {
  std::vector<std::uint8_t> font_data;
  BuildReport report;
};

Result<BuildOutput> build_font(std::span<const std::uint8_t> font,
                               std::span<const DonorView> donors,
                               const std::vector<MappingEntry>& mapping,
                               const BuildOptions& options);

// "table <tag> is out of bounds".
ToolError table_bounds_error(sfnt::Tag tag);
// "cannot compile cmap table: " + the writer's diagnostic.
ToolError cmap_compile_error(const ToolError& writer_error);
// Tag texts in ascending tag order.
std::vector<std::string> removed_table_names(const std::set<sfnt::Tag>& tags);

}  // namespace vemo
