// Parses the assembled output again and checks that the build did what it promised.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "remap/mapping.h"
#include "remap/name_table.h"
#include "sfnt/reader.h"

namespace vemo {

// A mapping entry with the glyph that shows its source (from the main font or a donor).
struct ResolvedEntry {
  MappingEntry entry;
  std::uint32_t source_glyph = 0;
};

Result<void> verify_generated_font(std::span<const std::uint8_t> font,
                                   std::span<const ResolvedEntry> entries,
                                   std::string_view face_name);

// Some platform 3, nameID 1 record holds exactly these bytes (any encoding and language).
bool has_windows_family_name(std::span<const NameRecord> records,
                             std::span<const std::uint8_t> family);

ToolError generated_maxp_error(const sfnt::ReaderError& error);
ToolError generated_loca_error(const sfnt::ReaderError& error);
ToolError generated_hmtx_error(const sfnt::ReaderError& error);
ToolError generated_glyph_error(std::uint32_t glyph_id, const sfnt::ReaderError& error);

}  // namespace vemo
