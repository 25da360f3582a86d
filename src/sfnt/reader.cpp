/*
 * Opens an sfnt font held in borrowed bytes and resolves code points through its cmap. open_font
 * checks the sfnt version and copies the table directory when the directory fits. table_data and
 * read_cmap slice single tables out of the bytes, while signature_refusal and header_may_open
 * catch collections and WOFF early. cmap_lookup walks the Unicode encoding records in table order
 * and asks each subtable of format 0, 4, 6, 10, 12 or 13; the first answer within the glyph count
 * wins. answering_format first checks that a subtable's fixed part lies inside the cmap, and the
 * lookups then read that part with the unchecked helpers.
 */
#include "sfnt/reader.h"

#include <cstddef>
#include <unordered_set>

namespace vemo::sfnt {
namespace {

constexpr std::string_view kCollectionRefusal =
    "TrueType Collections (.ttc/.otc) are not supported; extract a single font face first";
constexpr std::string_view kWoffRefusal =
    "WOFF/WOFF2 are not supported; provide an unpacked .ttf or .otf";

// Bounds-checked big-endian reads; offsets are 64-bit so that sums cannot wrap.
std::optional<std::uint16_t> u16_at(Bytes data, std::uint64_t offset) {
  // A 32-bit table offset plus a small addition cannot wrap in 64 bits, so offset + 2 > size is a
  // true bounds test.
  if (offset + 2 > data.size()) return std::nullopt;
  return static_cast<std::uint16_t>((data[offset] << 8) | data[offset + 1]);
}

std::optional<std::uint32_t> u32_at(Bytes data, std::uint64_t offset) {
  if (offset + 4 > data.size()) return std::nullopt;
  return (std::uint32_t(data[offset]) << 24) | (std::uint32_t(data[offset + 1]) << 16) |
         (std::uint32_t(data[offset + 2]) << 8) | std::uint32_t(data[offset + 3]);
}

// For reads whose bounds the caller has checked; 0 rather than a crash should that be wrong.
std::uint16_t u16(Bytes data, std::uint64_t offset) {
  // The fallback of 0 keeps a mistaken bounds assumption from reading past the data.
  return u16_at(data, offset).value_or(0);
}
std::uint32_t u32(Bytes data, std::uint64_t offset) {
  return u32_at(data, offset).value_or(0);
}

std::optional<std::uint32_t> lookup_format0(Bytes cmap, std::uint64_t sub, std::uint32_t cp) {
  if (cp >= 256) return std::nullopt;
  // No check is needed: answering_format has confirmed that 262 bytes lie within the cmap, the
  // 6-byte header plus 256 one-byte glyph ids.
  return cmap[sub + 6 + cp];
}

}  // namespace

std::optional<std::uint16_t> answering_format(Bytes cmap, std::uint64_t sub) {
  const auto format = u16_at(cmap, sub);
  if (!format) return std::nullopt;
  // The fixed part each format needs before the end of the cmap.
  std::uint64_t fixed = 0;
  // Formats 2, 8 and 14, and any unknown format, never answer a lookup.
  switch (*format) {
    case 0:
      fixed = 262;
      break;
    case 4:
    case 12:
    case 13:
      fixed = 16;
      break;
    case 6:
      fixed = 10;
      break;
    case 10:
      fixed = 20;
      break;
    default:
      return std::nullopt;
  }
  // The format was read, so sub + 2 is within the cmap and this subtraction cannot wrap.
  if (cmap.size() - sub < fixed) return std::nullopt;
  return format;
}

Format4Arrays format4_arrays(Bytes cmap, std::uint64_t sub) {
  Format4Arrays a{};
  // Offsets follow from the stored segCountX2. For example, with 3 segments the end codes start at
  // sub+14, start codes at sub+22, deltas at sub+28, range offsets at sub+34 and glyph ids at
  // sub+40.
  a.seg_count = u16(cmap, sub + 6) / 2;
  a.end_codes = sub + 14;
  // The extra 2 bytes skip the reserved pad between the endCode and startCode arrays.
  a.start_codes = a.end_codes + 2 * a.seg_count + 2;
  a.id_deltas = a.start_codes + 2 * a.seg_count;
  a.id_range_offsets = a.id_deltas + 2 * a.seg_count;
  a.glyph_ids = a.id_range_offsets + 2 * a.seg_count;
  return a;
}

namespace {

std::optional<std::uint32_t> lookup_format4(Bytes cmap, std::uint64_t sub, std::uint32_t cp) {
  if (cp > 0xFFFF) return std::nullopt;
  const auto [seg_count, end_codes, start_codes, id_deltas, id_range_offsets, glyph_array] =
      format4_arrays(cmap, sub);
  // Segment arrays that run past the cmap read as empty.
  if (glyph_array > cmap.size()) return std::nullopt;

  // First segment whose endCode is not below the code point.
  std::uint64_t lo = 0;
  std::uint64_t hi = seg_count;
  // This binary search relies on endCode values ascending, as they are stored.
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (u16(cmap, end_codes + 2 * mid) < cp) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == seg_count) return std::nullopt;
  const std::uint64_t index = lo;
  const std::uint32_t start = u16(cmap, start_codes + 2 * index);
  // A code point below the segment's start falls in a gap between segments.
  if (start > cp) return std::nullopt;
  const std::uint16_t delta = u16(cmap, id_deltas + 2 * index);
  const std::uint16_t range_offset = u16(cmap, id_range_offsets + 2 * index);
  // The delta wraps modulo 65,536; for example, cp 0x41 with delta 0xFFC3 gives (65 + 65475) &
  // 0xFFFF = 4.
  if (range_offset == 0) return (cp + delta) & 0xFFFFu;

  // The offset is counted from this segment's idRangeOffset entry, which lies seg_count - index
  // entries before the glyph array. For example, with seg_count 2, index 0, range_offset 4 and cp
  // - start 1, the position is 2 + 1 - 2 = 1. A negative result is clamped to 0.
  std::int64_t position =
      std::int64_t(range_offset / 2) + std::int64_t(cp - start) - std::int64_t(seg_count - index);
  if (position < 0) position = 0;
  // The glyph array is taken to run to the end of the cmap, counting whole 16-bit entries only.
  const std::uint64_t array_len = (cmap.size() - glyph_array) / 2;
  if (std::uint64_t(position) >= array_len) return std::nullopt;
  const std::uint16_t entry = u16(cmap, glyph_array + 2 * std::uint64_t(position));
  // An entry of 0 is "no glyph here", unlike a delta that lands on 0.
  if (entry == 0) return std::nullopt;
  return (std::uint32_t(entry) + delta) & 0xFFFFu;
}

// Formats 6 and 10: a dense array of u16 glyph ids from first to first + count.
std::optional<std::uint32_t> lookup_trimmed(Bytes cmap, std::uint64_t array, std::uint32_t first,
                                            std::uint32_t count, std::uint32_t cp) {
  // For example, with first 32 and count 95, code points 32 to 126 answer and 127 does not. A
  // stored 0 is returned as glyph 0.
  if (cp < first || std::uint64_t(cp) - first >= count) return std::nullopt;
  if (array + 2 * std::uint64_t(count) > cmap.size()) return std::nullopt;
  return u16(cmap, array + 2 * (std::uint64_t(cp) - first));
}

// Formats 12 and 13: sequential groups searched by code point.
std::optional<std::uint32_t> lookup_groups(Bytes cmap, std::uint64_t sub, std::uint32_t cp,
                                           bool constant) {
  // Each group is 12 bytes: start code, end code and glyph id.
  const std::uint64_t count = u32(cmap, sub + 12);
  const std::uint64_t groups = sub + 16;
  if (groups + 12 * count > cmap.size()) return std::nullopt;
  // First group whose endCharCode is not below the code point.
  std::uint64_t lo = 0;
  std::uint64_t hi = count;
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (u32(cmap, groups + 12 * mid + 4) < cp) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == count) return std::nullopt;
  const std::uint64_t group = groups + 12 * lo;
  const std::uint32_t start = u32(cmap, group);
  if (start > cp) return std::nullopt;
  const std::uint32_t glyph = u32(cmap, group + 8);
  // Format 13 maps every code point of a group to the same glyph.
  if (constant) return glyph;
  // Format 12 steps the glyph with the code point; for example, start 0x4E00, glyph 100 and cp
  // 0x4E05 give 105.
  return static_cast<std::uint32_t>(glyph + (cp - start));
}

// The answer of one encoding record's subtable, or none when it cannot answer.
std::optional<std::uint32_t> lookup_subtable(Bytes cmap, std::uint64_t sub, std::uint32_t cp) {
  const auto format = answering_format(cmap, sub);
  if (!format) return std::nullopt;
  switch (*format) {
    case 0:
      return lookup_format0(cmap, sub, cp);
    case 4:
      return lookup_format4(cmap, sub, cp);
    case 6:
      return lookup_trimmed(cmap, sub + 10, u16(cmap, sub + 6), u16(cmap, sub + 8), cp);
    case 10:
      return lookup_trimmed(cmap, sub + 20, u32(cmap, sub + 12), u32(cmap, sub + 16), cp);
    default:  // 12 and 13
      return lookup_groups(cmap, sub, cp, *format == 13);
  }
}

}  // namespace

std::string tag_text(Tag tag) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto byte = static_cast<std::uint8_t>(tag >> shift);
    // Printable ASCII bytes are kept as they are; any other byte is shown as {0xHH}, for example
    // 0x01 as {0x01}.
    if (byte >= 0x20 && byte <= 0x7E) {
      text.push_back(static_cast<char>(byte));
    } else {
      text += "{0x";
      text.push_back(kHex[byte >> 4]);
      text.push_back(kHex[byte & 0xF]);
      text.push_back('}');
    }
  }
  return text;
}

ReaderError out_of_bounds() {
  return ReaderError{std::string(kOutOfBounds)};
}

ReaderError table_missing(Tag tag) {
  return ReaderError{"the " + tag_text(tag) + " table is missing"};
}

std::optional<std::string_view> signature_refusal(Bytes data) {
  const auto signature = u32_at(data, 0);
  if (!signature) return std::nullopt;
  if (*signature == make_tag("ttcf")) return kCollectionRefusal;
  if (*signature == make_tag("wOFF") || *signature == make_tag("wOF2")) return kWoffRefusal;
  return std::nullopt;
}

ReaderResult<Font> open_font(Bytes data) {
  // 12 bytes hold the sfnt version, numTables and the three search fields.
  if (data.size() < 12) return std::unexpected(out_of_bounds());
  const std::uint32_t version = u32(data, 0);
  if (version != 0x00010000 && version != make_tag("OTTO") && version != make_tag("true")) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text = "Invalid sfnt version 0x";
    // The version is shown as eight uppercase hex digits.
    for (int shift = 28; shift >= 0; shift -= 4) text.push_back(kHex[(version >> shift) & 0xF]);
    return std::unexpected(ReaderError{std::move(text)});
  }
  Font font;
  font.data = data;
  const std::uint64_t count = u16(data, 4);
  // A directory that does not fit still opens the font, but with directory_fits false, so
  // table_data and list_table_records give nothing.
  if (12 + 16 * count > data.size()) return font;
  font.directory_fits = true;
  font.records.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t at = 12 + 16 * i;
    font.records.push_back(
        TableRecord{u32(data, at), u32(data, at + 4), u32(data, at + 8), u32(data, at + 12)});
  }
  return font;
}

bool header_may_open(Bytes header) {
  // A header shorter than kHeaderBytes cannot be judged yet and is let through.
  if (header.size() < kHeaderBytes) return true;
  // Only the first kHeaderBytes are opened. A directory that does not fit there still opens, so
  // the answer rests on the signature and the sfnt version.
  return !signature_refusal(header) && open_font(header.first(kHeaderBytes)).has_value();
}

std::optional<Bytes> table_data(const Font& font, Tag tag) {
  if (!font.directory_fits) return std::nullopt;
  for (const TableRecord& record : font.records) {
    // The first record with the tag decides the result; later duplicates are never looked at.
    if (record.tag != tag) continue;
    // An offset of 0 is treated as an absent table.
    if (record.offset == 0) return std::nullopt;
    if (std::uint64_t(record.offset) + record.length > font.data.size()) return std::nullopt;
    return font.data.subspan(record.offset, record.length);
  }
  return std::nullopt;
}

std::optional<std::vector<TableRecord>> list_table_records(const Font& font) {
  if (!font.directory_fits) return std::nullopt;
  return font.records;
}

ReaderResult<Bytes> read_cmap(const Font& font) {
  const auto cmap = table_data(font, make_tag("cmap"));
  if (!cmap) return std::unexpected(table_missing(make_tag("cmap")));
  // Four bytes are needed for the version and numTables fields.
  if (cmap->size() < 4) return std::unexpected(out_of_bounds());
  return *cmap;
}

bool unicode_record(std::uint16_t platform_id, std::uint16_t encoding_id) {
  // Platforms 0 and 2 count as Unicode with any encoding, and platform 3 only with encodings 0, 1
  // and 10.
  if (platform_id == 0 || platform_id == 2) return true;
  return platform_id == 3 && (encoding_id == 0 || encoding_id == 1 || encoding_id == 10);
}

namespace {

// Calls visit(offset) for the usable subtable offset of every Unicode record in table order
// until it returns true.
template <class Visit>
void visit_unicode_subtables(Bytes cmap, Visit visit) {
  const auto count = u16_at(cmap, 2);
  // The whole encoding record array must fit, or no record is visited.
  if (!count || 4 + 8 * std::uint64_t(*count) > cmap.size()) return;
  for (std::uint64_t i = 0; i < *count; ++i) {
    const std::uint64_t record = 4 + 8 * i;
    if (!unicode_record(u16(cmap, record), u16(cmap, record + 2))) continue;
    const std::uint32_t offset = u32(cmap, record + 4);
    // An offset equal to the cmap size passes this test, but answering_format then finds no format
    // and the record does not answer.
    if (offset == 0 || offset > cmap.size()) continue;
    if (visit(offset)) return;
  }
}

}  // namespace

std::optional<std::uint32_t> cmap_lookup(Bytes cmap, std::uint32_t code_point,
                                         std::optional<std::uint32_t> glyph_count) {
  std::optional<std::uint32_t> found;
  visit_unicode_subtables(cmap, [&](std::uint32_t offset) {
    const auto glyph = lookup_subtable(cmap, offset, code_point);
    // A glyph beyond the glyph count does not end the search; the next Unicode record is tried.
    if (glyph && within_glyph_count(*glyph, glyph_count)) found = glyph;
    return found.has_value();
  });
  return found;
}

std::vector<std::uint32_t> cmap_subtable_offsets(Bytes cmap) {
  std::vector<std::uint32_t> offsets;
  std::unordered_set<std::uint32_t> seen;
  visit_unicode_subtables(cmap, [&](std::uint32_t offset) {
    // Records that share a subtable yield its offset once, in first-seen order.
    if (seen.insert(offset).second) offsets.push_back(offset);
    return false;
  });
  return offsets;
}

}  // namespace vemo::sfnt
