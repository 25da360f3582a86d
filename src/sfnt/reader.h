// The font reader and writer (src/sfnt): table directory, cmap, glyf, assembly. Includes only
// src/base and src/platform.
//
// Our OpenType reader over borrowed bytes: table directory, table access, cmap lookup.
// Every bound is checked; nothing here allocates the font's data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vemo::sfnt {

using Bytes = std::span<const std::uint8_t>;
using Tag = std::uint32_t;

constexpr Tag make_tag(const char (&s)[5]) {
  return (Tag(std::uint8_t(s[0])) << 24) | (Tag(std::uint8_t(s[1])) << 16) |
         (Tag(std::uint8_t(s[2])) << 8) | Tag(std::uint8_t(s[3]));
}

// Printable bytes as themselves, others as "{0xNN}".
std::string tag_text(Tag tag);

// A reader failure, held as its display text: "An offset was out of bounds",
// "Invalid sfnt version 0x...", "the cmap table is missing", ...
struct ReaderError {
  std::string text;
};
template <class T>
using ReaderResult = std::expected<T, ReaderError>;

inline const std::string& reader_error_text(const ReaderError& error) {
  return error.text;
}

// The reader's failure texts.
inline constexpr std::string_view kOutOfBounds = "An offset was out of bounds";
inline constexpr std::string_view kNotMultipleOfItemSize =
    "Specified array length not a multiple of item size";
ReaderError out_of_bounds();
// "the " + tag text + " table is missing".
ReaderError table_missing(Tag tag);

struct TableRecord {
  Tag tag = 0;
  std::uint32_t checksum = 0;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

struct Font {
  Bytes data;
  // Empty when the directory does not fit in the data.
  std::vector<TableRecord> records;
  bool directory_fits = false;
};

// Refusal text for a collection or WOFF signature; none for anything else
// (data shorter than 4 bytes is left to open_font).
std::optional<std::string_view> signature_refusal(Bytes data);

// Fails only on fewer than 12 bytes or an unknown sfnt version; a directory that does not
// fit is accepted and leaves the font without tables.
ReaderResult<Font> open_font(Bytes data);

// The bytes of the sfnt header: version, table count and the three search fields.
inline constexpr std::size_t kHeaderBytes = 12;
// Whether a file that begins with `header` may be a font: false only when signature_refusal or
// open_font refuses the header. Each of them refuses kHeaderBytes or more bytes by the first
// four alone, so they refuse a whole file that begins with a refused header with the same text
// as the header. Fewer bytes pass: such a file is read whole, and its refusal needs its length.
bool header_may_open(Bytes header);
// The first record with the tag decides; none when its offset is 0 or it runs past the data.
std::optional<Bytes> table_data(const Font& font, Tag tag);
// The raw directory records in directory order (duplicates and unusable records included;
// table_data decides presence); none when the directory does not fit.
std::optional<std::vector<TableRecord>> list_table_records(const Font& font);
// cmap present and at least 4 bytes.
ReaderResult<Bytes> read_cmap(const Font& font);
// The format of the subtable at offset `sub` when it can answer lookups: one of 0, 4, 6, 10, 12
// and 13, with the bytes its fixed part needs before the end of the cmap.
std::optional<std::uint16_t> answering_format(Bytes cmap, std::uint64_t sub);
// Where the arrays of the format 4 subtable at offset `sub` begin (segCount read as 0 when it
// lies outside the cmap); the glyph id array runs to the end of the cmap.
struct Format4Arrays {
  std::uint64_t seg_count, end_codes, start_codes, id_deltas, id_range_offsets, glyph_ids;
};
Format4Arrays format4_arrays(Bytes cmap, std::uint64_t sub);
// Whether a record's codes are Unicode code points, the only records a lookup asks: platform 0,
// platform 2 (ASCII, ISO 10646 and ISO 8859-1 all coincide with Unicode) and Windows symbol, BMP
// and full repertoire. A Macintosh record would answer Latin-1 code points with Mac Roman glyphs,
// and Windows Shift-JIS, PRC, Big5, Wansung or Johab with glyphs of other characters.
bool unicode_record(std::uint16_t platform_id, std::uint16_t encoding_id);
// An answer is a glyph the font has: below its glyph count (maxp.numGlyphs), when that is known.
inline bool within_glyph_count(std::uint32_t glyph, std::optional<std::uint32_t> glyph_count) {
  return !glyph_count || glyph < *glyph_count;
}
// The glyph lookup: the answer of the first Unicode record, in table order, that answers with a
// glyph within the glyph count; glyph 0 included.
std::optional<std::uint32_t> cmap_lookup(Bytes cmap, std::uint32_t code_point,
                                         std::optional<std::uint32_t> glyph_count = std::nullopt);
// The usable subtable offsets of the Unicode records in table order, each offset once: a record
// that repeats an earlier offset can never answer where that one did not.
std::vector<std::uint32_t> cmap_subtable_offsets(Bytes cmap);

}  // namespace vemo::sfnt
