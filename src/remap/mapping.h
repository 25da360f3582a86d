// The remapping core (src/remap): the built-in table, analysis and coverage, cmap rebuild, name
// and OS/2 edits, face name, verification. Includes src/base, src/platform and src/sfnt.
//
// The built-in table of (source, target) pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vemo {

struct MappingEntry {
  std::uint32_t source = 0;
  std::uint32_t target = 0;
};

inline constexpr std::size_t kMappingCount = 2980;

// The mapping JSON compiled into the executable.
std::string_view embedded_mapping_text();

// Parses and validates a mapping text; the embedded one uses kMappingCount.
Result<std::vector<MappingEntry>> load_mapping_text(std::string_view json,
                                                   std::size_t expected_count);
Result<std::vector<MappingEntry>> load_embedded_mapping();
Result<std::uint32_t> parse_mapping_char(std::string_view text, std::string_view label);

// "X(U+XXXX)": the character and at least four upper-case hex digits.
std::string code_point_display(std::uint32_t code_point);
// "S(U+....) -> T(U+....)".
std::string example_text(const MappingEntry& entry);

}  // namespace vemo
