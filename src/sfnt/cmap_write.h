// Editable cmap: subtables of every OpenType format as plain data, the format 4 and format 12
// builders from (code point, glyph id) pairs, carry-over of an existing cmap and compilation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "sfnt/reader.h"

namespace vemo::sfnt {

// (code point, glyph id); a pair list ascends by code point with no code point twice.
using CmapPair = std::pair<std::uint32_t, std::uint32_t>;

struct CmapFormat0 {
  std::uint16_t language = 0;
  std::array<std::uint8_t, 256> glyph_id_array{};
};

struct CmapFormat2SubHeader {
  std::uint16_t first_code = 0;
  std::uint16_t entry_count = 0;
  std::uint16_t id_delta = 0;
  std::uint16_t id_range_offset = 0;
};

// glyph_id_array directly follows sub_headers, so every id_range_offset keeps its target.
struct CmapFormat2 {
  std::uint16_t language = 0;
  std::array<std::uint16_t, 256> sub_header_keys{};
  std::vector<CmapFormat2SubHeader> sub_headers;
  std::vector<std::uint16_t> glyph_id_array;
};

struct CmapFormat4Segment {
  std::uint16_t start_code = 0;
  std::uint16_t end_code = 0;
  std::uint16_t id_delta = 0;
  std::uint16_t id_range_offset = 0;
};

// Segments in table order, the closing 0xFFFF segment included.
struct CmapFormat4 {
  std::uint16_t language = 0;
  std::vector<CmapFormat4Segment> segments;
  std::vector<std::uint16_t> glyph_id_array;
};

struct CmapFormat6 {
  std::uint16_t language = 0;
  std::uint16_t first_code = 0;
  std::vector<std::uint16_t> glyph_id_array;
};

// A group of formats 8 and 12; format 13 holds its one glyph in start_glyph_id.
struct CmapGroup {
  std::uint32_t start_char_code = 0;
  std::uint32_t end_char_code = 0;
  std::uint32_t start_glyph_id = 0;
  friend bool operator==(const CmapGroup&, const CmapGroup&) = default;
};

// is32 is held on the heap (8,192 bytes) to keep every subtable variant small.
struct CmapFormat8 {
  std::uint32_t language = 0;
  std::vector<std::uint8_t> is32 = std::vector<std::uint8_t>(8192);
  std::vector<CmapGroup> groups;
};

struct CmapFormat10 {
  std::uint32_t language = 0;
  std::uint32_t start_char_code = 0;
  std::vector<std::uint16_t> glyph_id_array;
};

struct CmapFormat12 {
  std::uint32_t language = 0;
  std::vector<CmapGroup> groups;
};

struct CmapFormat13 {
  std::uint32_t language = 0;
  std::vector<CmapGroup> groups;
};

struct UnicodeRange {
  std::uint32_t start_unicode_value = 0;  // 24 bits
  std::uint8_t additional_count = 0;
};

struct UvsMapping {
  std::uint32_t unicode_value = 0;  // 24 bits
  std::uint16_t glyph_id = 0;
};

// UVS tables live in pools that records index, so a table several selectors share is held and
// written once. An absent table (offset 0) differs from a present empty one.
struct VariationSelectorRecord {
  std::uint32_t var_selector = 0;              // 24 bits
  std::optional<std::size_t> default_uvs;      // index into default_uvs_tables
  std::optional<std::size_t> non_default_uvs;  // index into non_default_uvs_tables
};

struct CmapFormat14 {
  std::vector<VariationSelectorRecord> records;
  std::vector<std::vector<UnicodeRange>> default_uvs_tables;
  std::vector<std::vector<UvsMapping>> non_default_uvs_tables;
};

using CmapSubtable = std::variant<CmapFormat0, CmapFormat2, CmapFormat4, CmapFormat6, CmapFormat8,
                                  CmapFormat10, CmapFormat12, CmapFormat13, CmapFormat14>;

// Subtables are immutable once built and shared between the records that carry them, so a
// cmap whose many records point at one large subtable is held (and encoded) once.
using SubtableRef = std::shared_ptr<const CmapSubtable>;

// 0, 2, 4, 6, 8, 10, 12, 13 or 14.
std::uint16_t subtable_format(const CmapSubtable& subtable);

struct EncodingRecord {
  std::uint16_t platformID = 0;  // 0 to 4 as read, 5 for any larger value
  std::uint16_t encodingID = 0;
  SubtableRef subtable;
};

struct EditableCmap {
  std::uint16_t version = 0;
  std::vector<EncodingRecord> records;
};

// A copy of an immutable subtable is a second reference to it.
inline SubtableRef clone_cmap_subtable(const SubtableRef& subtable) {
  return subtable;
}
inline SubtableRef make_subtable(CmapSubtable subtable) {
  return std::make_shared<const CmapSubtable>(std::move(subtable));
}
// Platform IDs of 5 and more are held as 5.
EncodingRecord new_encoding_record(std::uint16_t platformID, std::uint16_t encodingID,
                                   SubtableRef subtable);
inline EncodingRecord new_encoding_record(std::uint16_t platformID, std::uint16_t encodingID,
                                          CmapSubtable subtable) {
  return new_encoding_record(platformID, encodingID, make_subtable(std::move(subtable)));
}
inline void set_record_subtable(EncodingRecord& record, SubtableRef subtable) {
  record.subtable = std::move(subtable);
}

// The format 4 subtable (language 0) of the pairs up to U+FFFF; none when no pair is that low.
// Refusals: "cannot encode cmap format 4 subtable: glyph id G of U+XXXX exceeds 65535",
// "cannot encode cmap format 4 subtable: length N bytes exceeds 65535", and a pair list out of
// ascending order.
Result<std::optional<CmapFormat4>> build_cmap_from_pairs(std::span<const CmapPair> pairs);

// Format 12 (language 0) with one group per run of consecutive code points and glyph ids.
CmapFormat12 build_format12_from_pairs(std::span<const CmapPair> pairs);

// Editable form of a cmap table's bytes; unreadable subtables become an empty format 0.
EditableCmap cmap_to_editable(Bytes cmap);

// The subtable in its format's standard layout. Errors name the table: "table 'cmap': ...".
Result<std::vector<std::uint8_t>> encode_cmap_subtable(const CmapSubtable& subtable);

// The cmap table; byte-identical subtables are written once and shared. A record without a
// subtable is refused.
Result<std::vector<std::uint8_t>> compile_cmap(const EditableCmap& cmap);

}  // namespace vemo::sfnt
