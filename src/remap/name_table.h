// The OpenType name table: parsing, and the rename that gives the font its new face name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vemo {

struct NameRecord {
  std::uint16_t platformID = 0;
  std::uint16_t encodingID = 0;
  std::uint16_t languageID = 0;
  std::uint16_t nameID = 0;
  std::vector<std::uint8_t> string;  // stored bytes, never decoded
};

// Owns copies of all strings; keeps no reference to the parsed buffer.
struct NameTable {
  std::uint16_t format = 0;
  std::vector<NameRecord> records;
  std::vector<std::vector<std::uint8_t>> lang_tags;  // format 1 only
};

struct NameRebuild {
  std::vector<std::uint8_t> table;
  std::uint64_t records_updated = 0;
  std::uint64_t records_added = 0;
};

Result<NameTable> parse_name_table(std::span<const std::uint8_t> data);

// Writes a table in its own format with fresh, unshared string storage.
Result<std::vector<std::uint8_t>> write_name_table(const NameTable& table);

Result<NameRebuild> rebuild_name_table(std::span<const std::uint8_t> data,
                                       std::string_view face_name);

// face_name + ":VEMO".
std::string unique_id(std::string_view face_name);
// ASCII-only PostScript name derived from the face name, at most 63 bytes.
std::string postscript_name(std::string_view face_name);

ToolError name_record_bounds_error(std::size_t index);
ToolError name_tag_bounds_error(std::size_t index);

}  // namespace vemo
