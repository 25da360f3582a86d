/*
 * Reads a cmap table into an editable set of per-format subtables, builds format 4 and format 12
 * subtables from code point/glyph pairs, and compiles an editable cmap back into table bytes.
 * Reading goes through In, whose out-of-range reads give 0, into one reader per format;
 * cmap_to_editable parses each distinct offset once, and records that point at that offset share
 * the result. Compiling encodes each distinct subtable object once through the encode overloads.
 * These write big-endian through Out after checking their length field's limit, and byte-identical
 * encodings are then placed at a single offset. Compile errors carry the "table 'cmap': " prefix,
 * while the format 4 pair builder reports its own messages.
 */
#include "sfnt/cmap_write.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <map>
#include <string>

#include "base/text.h"

namespace vemo::sfnt {
namespace {

// Limits of the u16 and u32 length and count fields; encoders compare their 64-bit computed
// lengths against these before narrowing.
constexpr std::uint64_t kU16Max = 0xFFFF;
constexpr std::uint64_t kU32Max = 0xFFFFFFFF;

// ---- bounds-checked reading; every read outside the buffer gives 0 ----

struct In {
  Bytes data;
  // Checking offset first and then comparing size with data.size() - offset means offset + size is
  // never formed, so it cannot wrap. For example, offset 10 in a 12-byte buffer fits size 2 but
  // not 3, and a huge size from a corrupt count simply fails.
  bool fits(std::uint64_t offset, std::uint64_t size) const {
    return offset <= data.size() && size <= data.size() - offset;
  }
  // A truncated field reads as 0 instead of failing; the format readers call fits first wherever a
  // whole array must be present.
  std::uint8_t u8(std::uint64_t o) const { return fits(o, 1) ? data[o] : 0; }
  std::uint16_t u16(std::uint64_t o) const {
    return fits(o, 2) ? static_cast<std::uint16_t>((data[o] << 8) | data[o + 1]) : 0;
  }
  std::uint32_t u24(std::uint64_t o) const {
    return fits(o, 3)
               ? (std::uint32_t(data[o]) << 16) | (std::uint32_t(data[o + 1]) << 8) | data[o + 2]
               : 0;
  }
  std::uint32_t u32(std::uint64_t o) const {
    // The outer fits check keeps a 3-byte tail from yielding a half-filled value through the two
    // separate u16 reads.
    return fits(o, 4) ? (std::uint32_t(u16(o)) << 16) | u16(o + 2) : 0;
  }
  // The count is reserved up front, so every caller bounds it by the buffer first, either with
  // fits or with a size-derived minimum.
  std::vector<std::uint16_t> u16_array(std::uint64_t o, std::uint64_t count) const {
    std::vector<std::uint16_t> out;
    out.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) out.push_back(u16(o + 2 * i));
    return out;
  }
  // Each group is 12 bytes: start code, end code and start glyph, as three big-endian u32s.
  std::vector<CmapGroup> groups(std::uint64_t o, std::uint64_t count) const {
    std::vector<CmapGroup> out;
    out.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t g = o + 12 * i;
      out.push_back({u32(g), u32(g + 4), u32(g + 8)});
    }
    return out;
  }
};

// ---- writing ----

struct Out {
  // Nothing here limits size, so each encoder checks its length field's limit before it writes.
  std::vector<std::uint8_t> bytes;
  void u8(std::uint8_t v) { bytes.push_back(v); }
  void u16(std::uint16_t v) {
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    bytes.push_back(static_cast<std::uint8_t>(v));
  }
  void u24(std::uint32_t v) {
    bytes.push_back(static_cast<std::uint8_t>(v >> 16));
    u16(static_cast<std::uint16_t>(v));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v >> 16));
    u16(static_cast<std::uint16_t>(v));
  }
  void u16_array(const std::vector<std::uint16_t>& values) {
    for (const std::uint16_t v : values) u16(v);
  }
  void groups(const std::vector<CmapGroup>& values) {
    for (const CmapGroup& g : values) {
      u32(g.start_char_code);
      u32(g.end_char_code);
      u32(g.start_glyph_id);
    }
  }
};

// Every compile diagnostic gets this prefix, matching what the assembler passes on.
std::unexpected<ToolError> cmap_error(std::string detail) {
  return fail_string("table 'cmap': " + detail);
}

std::unexpected<ToolError> too_long(std::uint16_t format, std::uint64_t length,
                                    std::uint64_t limit) {
  return cmap_error("format " + std::to_string(format) + " subtable of " + std::to_string(length) +
                    " bytes exceeds the " + std::to_string(limit) +
                    " that its length field can hold");
}

// searchRange, entrySelector and rangeShift of a binary-search header over `count` units of
// `unit_size` bytes; all 0 when count is 0.
struct SearchFields {
  std::uint16_t search_range = 0;
  std::uint16_t entry_selector = 0;
  std::uint16_t range_shift = 0;
};
// Example with count 5 and unit 2: bit_width(5) is 3, so entrySelector is 2, searchRange is 2 << 2
// = 8, and rangeShift is 10 - 8 = 2.
SearchFields search_fields(std::uint64_t count, std::uint64_t unit_size) {
  if (count == 0) return {};
  // This is floor(log2(count)) for a nonzero count.
  const int selector = std::bit_width(count) - 1;
  const std::uint64_t range = unit_size << selector;
  return {static_cast<std::uint16_t>(range), static_cast<std::uint16_t>(selector),
          static_cast<std::uint16_t>(unit_size * count - range)};
}

// ---- carry-over readers, one per format; `s` is the subtable's start ----

CmapFormat0 read_format0(const In& in, std::uint64_t s) {
  // Language sits at +4, followed by 256 one-byte glyph ids at +6; read_subtable has already
  // checked that the 262 bytes exist.
  CmapFormat0 t;
  t.language = in.u16(s + 4);
  for (std::size_t i = 0; i < 256; ++i) t.glyph_id_array[i] = in.u8(s + 6 + i);
  return t;
}

CmapFormat2 read_format2(const In& in, std::uint64_t s) {
  CmapFormat2 t;
  t.language = in.u16(s + 4);
  // Each key divided by 8 is treated as a sub-header index, so the largest key fixes how many
  // sub-headers are read; a largest key of 16 gives 3.
  std::uint16_t max_key = 0;
  for (std::size_t i = 0; i < 256; ++i) {
    t.sub_header_keys[i] = in.u16(s + 6 + 2 * i);
    max_key = std::max(max_key, t.sub_header_keys[i]);
  }
  const std::uint64_t count = max_key / 8 + 1;
  // 518 is the 6-byte header plus 256 two-byte keys.
  const std::uint64_t headers = s + 518;
  // Sub-headers past the end of the table read as zero: they map nothing.
  std::uint64_t reach = 0;  // end of the glyph array that any sub-header addresses
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::uint64_t h = headers + 8 * k;
    CmapFormat2SubHeader sh{in.u16(h), in.u16(h + 2), in.u16(h + 4), in.u16(h + 6)};
    if (sh.entry_count > 0) {
      // idRangeOffset counts from the idRangeOffset field itself (h + 6), so this is the absolute
      // end of the entries the sub-header can address. For example, h = 600 with offset 10 and 4
      // entries gives 624.
      reach = std::max(reach, h + 6 + sh.id_range_offset + 2 * std::uint64_t(sh.entry_count));
    }
    t.sub_headers.push_back(sh);
  }
  const std::uint64_t array = headers + 8 * count;
  // The glyph array is everything from its start to the farthest reach, clipped to the buffer and
  // rounded down to whole u16s, so overlapping ranges are kept once.
  const std::uint64_t end = std::min<std::uint64_t>(reach, in.data.size());
  if (end > array) t.glyph_id_array = in.u16_array(array, (end - array) / 2);
  return t;
}

CmapFormat4 read_format4(const In& in, std::uint64_t s) {
  CmapFormat4 t;
  t.language = in.u16(s + 4);
  // segCountX2 is halved; an odd value loses its low bit.
  const std::uint64_t seg_count = in.u16(s + 6) / 2;
  const std::uint64_t ends = s + 14;
  // The +2 skips the reservedPad after the endCode array.
  const std::uint64_t starts = ends + 2 * seg_count + 2;
  const std::uint64_t deltas = starts + 2 * seg_count;
  const std::uint64_t offsets = deltas + 2 * seg_count;
  const std::uint64_t array = offsets + 2 * seg_count;
  // Segment arrays that run past the table read as empty, as the lookup reads them.
  if (array > in.data.size()) return t;
  std::uint64_t needed = 0;  // glyph array entries that some segment can reach
  for (std::uint64_t i = 0; i < seg_count; ++i) {
    CmapFormat4Segment seg{in.u16(starts + 2 * i), in.u16(ends + 2 * i), in.u16(deltas + 2 * i),
                           in.u16(offsets + 2 * i)};
    // Segments with idRangeOffset 0 map through idDelta alone and need no array entries; an
    // inverted segment covers no codes.
    if (seg.id_range_offset != 0 && seg.start_code <= seg.end_code) {
      // The lookup counts a negative position as 0.
      const std::int64_t last = std::int64_t(seg.id_range_offset / 2) +
                                std::int64_t(seg.end_code - seg.start_code) -
                                std::int64_t(seg_count - i);
      needed = std::max(needed, static_cast<std::uint64_t>(std::max<std::int64_t>(last, 0)) + 1);
    }
    t.segments.push_back(seg);
  }
  // Entries are capped by what the buffer holds, so a corrupt idRangeOffset cannot make the array
  // longer than the table.
  const std::uint64_t available = (in.data.size() - array) / 2;
  t.glyph_id_array = in.u16_array(array, std::min(needed, available));
  return t;
}

CmapFormat6 read_format6(const In& in, std::uint64_t s) {
  CmapFormat6 t;
  t.language = in.u16(s + 4);
  t.first_code = in.u16(s + 6);
  const std::uint64_t count = in.u16(s + 8);
  // All-or-nothing: a count that runs past the buffer leaves the array empty rather than partly
  // filled.
  if (in.fits(s + 10, 2 * count)) t.glyph_id_array = in.u16_array(s + 10, count);
  return t;
}

CmapFormat8 read_format8(const In& in, std::uint64_t s) {
  CmapFormat8 t;
  // Formats 8 and up start with u16 format, u16 reserved and u32 length, which puts language at
  // +8.
  t.language = in.u32(s + 8);
  for (std::size_t i = 0; i < t.is32.size(); ++i) t.is32[i] = in.u8(s + 12 + i);
  // 8204 is the 12-byte header plus the 8192 is32 bytes.
  const std::uint64_t count = in.u32(s + 8204);
  if (in.fits(s + 8208, 12 * count)) t.groups = in.groups(s + 8208, count);
  return t;
}

CmapFormat10 read_format10(const In& in, std::uint64_t s) {
  CmapFormat10 t;
  t.language = in.u32(s + 8);
  t.start_char_code = in.u32(s + 12);
  const std::uint64_t count = in.u32(s + 16);
  if (in.fits(s + 20, 2 * count)) t.glyph_id_array = in.u16_array(s + 20, count);
  return t;
}

// Formats 12 and 13 share one layout: count at +12 and 12-byte groups from +16, read
// all-or-nothing.
template <class T>
T read_groups_format(const In& in, std::uint64_t s) {
  T t;
  t.language = in.u32(s + 8);
  const std::uint64_t count = in.u32(s + 12);
  if (in.fits(s + 16, 12 * count)) t.groups = in.groups(s + 16, count);
  return t;
}

// A UVS table is read once per offset; records that share an offset share the pooled table.
CmapFormat14 read_format14(const In& in, std::uint64_t s) {
  CmapFormat14 t;
  // The format 14 header is a u16 format and a u32 length, so the record count sits at +6 and the
  // 11-byte records (u24 selector and two u32 offsets) start at +10.
  const std::uint64_t count = in.u32(s + 6);
  // A record array that overruns the buffer yields no records at all.
  if (!in.fits(s + 10, 11 * count)) return t;
  std::map<std::uint32_t, std::size_t> default_at;
  std::map<std::uint32_t, std::size_t> non_default_at;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t r = s + 10 + 11 * i;
    VariationSelectorRecord rec;
    rec.var_selector = in.u24(r);
    // Offset 0 means the record has no such table; other offsets are relative to the subtable
    // start s.
    if (const std::uint32_t offset = in.u32(r + 3); offset != 0) {
      // try_emplace claims the next pool index before the table is read. A table whose ranges
      // overrun stays in the pool empty, so the index the record keeps is still valid.
      const auto [it, fresh] = default_at.try_emplace(offset, t.default_uvs_tables.size());
      if (fresh) {
        auto& table = t.default_uvs_tables.emplace_back();
        const std::uint64_t n = in.u32(s + offset);
        // The count read just before is already 0 when the offset is out of range, and the second
        // check rejects counts whose 4-byte ranges run past the end.
        if (in.fits(s + offset, 4) && in.fits(s + offset + 4, 4 * n)) {
          for (std::uint64_t k = 0; k < n; ++k) {
            const std::uint64_t e = s + offset + 4 + 4 * k;
            table.push_back({in.u24(e), in.u8(e + 3)});
          }
        }
      }
      rec.default_uvs = it->second;
    }
    if (const std::uint32_t offset = in.u32(r + 7); offset != 0) {
      const auto [it, fresh] = non_default_at.try_emplace(offset, t.non_default_uvs_tables.size());
      if (fresh) {
        auto& table = t.non_default_uvs_tables.emplace_back();
        const std::uint64_t n = in.u32(s + offset);
        if (in.fits(s + offset, 4) && in.fits(s + offset + 4, 5 * n)) {
          for (std::uint64_t k = 0; k < n; ++k) {
            const std::uint64_t e = s + offset + 4 + 5 * k;
            // Non-default entries are 5 bytes: a u24 code point and a u16 glyph id.
            table.push_back({in.u24(e), in.u16(e + 3)});
          }
        }
      }
      rec.non_default_uvs = it->second;
    }
    t.records.push_back(rec);
  }
  return t;
}

// The subtable at `offset`, or none when it cannot be read.
std::optional<CmapSubtable> read_subtable(const In& in, std::uint32_t offset) {
  // Offset 0 would point at the cmap header itself, so it is rejected like an offset past the end.
  if (offset == 0 || offset > in.data.size()) return std::nullopt;
  if (!in.fits(offset, 2)) return std::nullopt;
  const std::uint64_t available = in.data.size() - offset;
  const std::uint16_t format = in.u16(offset);
  // These are the minimum bytes each known format needs before its reader runs: the fixed header,
  // plus the fixed arrays for formats 0, 2 and 8. Any format not listed is unreadable.
  static constexpr std::pair<std::uint16_t, std::uint64_t> kFixedPart[] = {
      {0, 262}, {2, 518}, {4, 16}, {6, 10}, {8, 8208}, {10, 20}, {12, 16}, {13, 16}, {14, 10}};
  const auto* fixed = std::find_if(std::begin(kFixedPart), std::end(kFixedPart),
                                   [&](const auto& f) { return f.first == format; });
  if (fixed == std::end(kFixedPart) || available < fixed->second) return std::nullopt;
  switch (format) {
    case 0:
      return read_format0(in, offset);
    case 2:
      return read_format2(in, offset);
    case 4:
      return read_format4(in, offset);
    case 6:
      return read_format6(in, offset);
    case 8:
      return read_format8(in, offset);
    case 10:
      return read_format10(in, offset);
    case 12:
      return read_groups_format<CmapFormat12>(in, offset);
    case 13:
      return read_groups_format<CmapFormat13>(in, offset);
    // Only format 14 reaches this case, because the lookup above already rejected every format not
    // listed.
    default:
      return read_format14(in, offset);
  }
}

// ---- encoders in each format's standard layout ----

Result<std::vector<std::uint8_t>> encode(const CmapFormat0& t) {
  Out out;
  out.u16(0);
  // The length is constant: 262 is the 6-byte header plus 256 glyph bytes.
  out.u16(262);
  out.u16(t.language);
  for (const std::uint8_t g : t.glyph_id_array) out.u8(g);
  return std::move(out.bytes);
}

Result<std::vector<std::uint8_t>> encode(const CmapFormat2& t) {
  // Example: 3 sub-headers and 10 glyph ids give 518 + 24 + 20 = 562.
  const std::uint64_t length =
      518 + 8 * std::uint64_t(t.sub_headers.size()) + 2 * std::uint64_t(t.glyph_id_array.size());
  if (length > kU16Max) return too_long(2, length, kU16Max);
  Out out;
  out.u16(2);
  out.u16(static_cast<std::uint16_t>(length));
  out.u16(t.language);
  for (const std::uint16_t k : t.sub_header_keys) out.u16(k);
  for (const CmapFormat2SubHeader& h : t.sub_headers) {
    out.u16(h.first_code);
    out.u16(h.entry_count);
    out.u16(h.id_delta);
    out.u16(h.id_range_offset);
  }
  out.u16_array(t.glyph_id_array);
  return std::move(out.bytes);
}

Result<std::vector<std::uint8_t>> encode(const CmapFormat4& t) {
  const std::uint64_t seg_count = t.segments.size();
  // segCountX2 must fit in a u16, which allows at most 32767 segments.
  if (2 * seg_count > kU16Max) {
    return cmap_error("format 4 subtable has " + std::to_string(seg_count) +
                      " segments, more than segCountX2 can count");
  }
  // 16 is the 14-byte header with the search fields plus the 2-byte reservedPad, and each segment
  // adds four u16s. Example: 4 segments and 6 array entries give 16 + 32 + 12 = 60.
  const std::uint64_t length = 16 + 8 * seg_count + 2 * std::uint64_t(t.glyph_id_array.size());
  if (length > kU16Max) return too_long(4, length, kU16Max);
  const SearchFields search = search_fields(seg_count, 2);
  Out out;
  out.bytes.reserve(length);
  out.u16(4);
  out.u16(static_cast<std::uint16_t>(length));
  out.u16(t.language);
  out.u16(static_cast<std::uint16_t>(2 * seg_count));
  out.u16(search.search_range);
  out.u16(search.entry_selector);
  out.u16(search.range_shift);
  // Each per-segment field goes out as its own array in t.segments order, which is the layout
  // read_format4 expects.
  for (const auto& s : t.segments) out.u16(s.end_code);
  out.u16(0);  // reservedPad
  for (const auto& s : t.segments) out.u16(s.start_code);
  for (const auto& s : t.segments) out.u16(s.id_delta);
  for (const auto& s : t.segments) out.u16(s.id_range_offset);
  out.u16_array(t.glyph_id_array);
  return std::move(out.bytes);
}

Result<std::vector<std::uint8_t>> encode(const CmapFormat6& t) {
  const std::uint64_t count = t.glyph_id_array.size();
  // Example: 100 glyph ids give 210 bytes; the u16 length caps the array at 32762 entries.
  const std::uint64_t length = 10 + 2 * count;
  if (length > kU16Max) return too_long(6, length, kU16Max);
  Out out;
  out.u16(6);
  out.u16(static_cast<std::uint16_t>(length));
  out.u16(t.language);
  out.u16(t.first_code);
  out.u16(static_cast<std::uint16_t>(count));
  out.u16_array(t.glyph_id_array);
  return std::move(out.bytes);
}

// Formats 8, 10, 12 and 13 share the header format, reserved, length (u32), language (u32).
void begin_long_header(Out& out, std::uint16_t format, std::uint64_t length,
                       std::uint32_t language) {
  // This writes the 12-byte header these formats share; every caller checks length against the u32
  // limit first.
  out.bytes.reserve(length);
  out.u16(format);
  out.u16(0);
  out.u32(static_cast<std::uint32_t>(length));
  out.u32(language);
}

Result<std::vector<std::uint8_t>> encode(const CmapFormat8& t) {
  // The check protects the fixed 8208-byte part that the length computation assumes.
  if (t.is32.size() != 8192) {
    return cmap_error("format 8 is32 array holds " + std::to_string(t.is32.size()) +
                      " bytes instead of 8192");
  }
  // 8208 is the 12-byte header plus 8192 is32 bytes plus the 4-byte group count.
  const std::uint64_t length = 8208 + 12 * std::uint64_t(t.groups.size());
  if (length > kU32Max) return too_long(8, length, kU32Max);
  Out out;
  begin_long_header(out, 8, length, t.language);
  for (const std::uint8_t b : t.is32) out.u8(b);
  out.u32(static_cast<std::uint32_t>(t.groups.size()));
  out.groups(t.groups);
  return std::move(out.bytes);
}

Result<std::vector<std::uint8_t>> encode(const CmapFormat10& t) {
  // 20 is the 12-byte header plus the u32 start code and the u32 count.
  const std::uint64_t length = 20 + 2 * std::uint64_t(t.glyph_id_array.size());
  if (length > kU32Max) return too_long(10, length, kU32Max);
  Out out;
  begin_long_header(out, 10, length, t.language);
  out.u32(t.start_char_code);
  out.u32(static_cast<std::uint32_t>(t.glyph_id_array.size()));
  out.u16_array(t.glyph_id_array);
  return std::move(out.bytes);
}

Result<std::vector<std::uint8_t>> encode_groups(std::uint16_t format, std::uint32_t language,
                                                const std::vector<CmapGroup>& groups) {
  // 16 is the 12-byte header plus the u32 group count.
  const std::uint64_t length = 16 + 12 * std::uint64_t(groups.size());
  if (length > kU32Max) return too_long(format, length, kU32Max);
  Out out;
  begin_long_header(out, format, length, language);
  out.u32(static_cast<std::uint32_t>(groups.size()));
  out.groups(groups);
  return std::move(out.bytes);
}

Result<std::vector<std::uint8_t>> encode(const CmapFormat12& t) {
  return encode_groups(12, t.language, t.groups);
}

Result<std::vector<std::uint8_t>> encode(const CmapFormat13& t) {
  return encode_groups(13, t.language, t.groups);
}

// Records first, then each pooled table that a record uses, once, in order of first use.
Result<std::vector<std::uint8_t>> encode(const CmapFormat14& t) {
  // Works in two passes: the first gives each used pool table an offset in first-use order and
  // totals the length, and the second writes the header, the records and the tables.
  const std::size_t n_default = t.default_uvs_tables.size();
  const std::size_t n_non_default = t.non_default_uvs_tables.size();
  // Offset 0 marks a table as not yet placed; real offsets start at 10 or more, so no placed table
  // is mistaken for an unplaced one.
  std::vector<std::uint64_t> default_offset(n_default, 0);
  std::vector<std::uint64_t> non_default_offset(n_non_default, 0);
  // Example: 2 records start the tables at 10 + 22 = 32. A default table with 3 ranges placed
  // there takes 4 + 12 bytes, which moves the next offset to 48.
  std::uint64_t length = 10 + 11 * std::uint64_t(t.records.size());
  for (const auto& r : t.records) {
    if (r.default_uvs) {
      // An index past the pool is reported as an error rather than read.
      if (*r.default_uvs >= n_default)
        return cmap_error("format 14 record uses a missing UVS table");
      if (default_offset[*r.default_uvs] == 0) {
        default_offset[*r.default_uvs] = length;
        length += 4 + 4 * std::uint64_t(t.default_uvs_tables[*r.default_uvs].size());
      }
    }
    if (r.non_default_uvs) {
      if (*r.non_default_uvs >= n_non_default) {
        return cmap_error("format 14 record uses a missing UVS table");
      }
      if (non_default_offset[*r.non_default_uvs] == 0) {
        non_default_offset[*r.non_default_uvs] = length;
        length += 4 + 5 * std::uint64_t(t.non_default_uvs_tables[*r.non_default_uvs].size());
      }
    }
  }
  // The check comes only after the whole length is known, so every offset is final before any byte
  // is written.
  if (length > kU32Max) return too_long(14, length, kU32Max);

  Out out;
  out.bytes.reserve(length);
  // This header has no reserved field and no language: just the format, the u32 length and the u32
  // record count.
  out.u16(14);
  out.u32(static_cast<std::uint32_t>(length));
  out.u32(static_cast<std::uint32_t>(t.records.size()));
  for (const auto& r : t.records) {
    out.u24(r.var_selector);
    // A record without a table writes offset 0.
    out.u32(r.default_uvs ? static_cast<std::uint32_t>(default_offset[*r.default_uvs]) : 0);
    out.u32(r.non_default_uvs ? static_cast<std::uint32_t>(non_default_offset[*r.non_default_uvs])
                              : 0);
  }
  // Tables go out in offset order, which is the order in which the records first use them.
  std::vector<std::pair<std::uint64_t, std::pair<bool, std::size_t>>> placed;
  for (std::size_t i = 0; i < n_default; ++i) {
    if (default_offset[i] != 0) placed.push_back({default_offset[i], {true, i}});
  }
  for (std::size_t i = 0; i < n_non_default; ++i) {
    if (non_default_offset[i] != 0) placed.push_back({non_default_offset[i], {false, i}});
  }
  std::sort(placed.begin(), placed.end());
  for (const auto& [offset, which] : placed) {
    if (which.first) {
      const auto& table = t.default_uvs_tables[which.second];
      out.u32(static_cast<std::uint32_t>(table.size()));
      for (const auto& range : table) {
        out.u24(range.start_unicode_value);
        out.u8(range.additional_count);
      }
    } else {
      const auto& table = t.non_default_uvs_tables[which.second];
      out.u32(static_cast<std::uint32_t>(table.size()));
      for (const auto& m : table) {
        out.u24(m.unicode_value);
        out.u16(m.glyph_id);
      }
    }
  }
  return std::move(out.bytes);
}

// An order of byte strings (by length, then by content), for sharing identical subtables. Not
// vector's operator<: GCC 12 at -O3 sees an impossible length in its memcmp and warns.
struct BytesLess {
  // Comparing sizes first means memcmp only runs on equal lengths; two empty vectors compare equal
  // both ways, so memcmp is skipped for them.
  bool operator()(const std::vector<std::uint8_t>* a, const std::vector<std::uint8_t>* b) const {
    if (a->size() != b->size()) return a->size() < b->size();
    return !a->empty() && std::memcmp(a->data(), b->data(), a->size()) < 0;
  }
};

}  // namespace

std::uint16_t subtable_format(const CmapSubtable& subtable) {
  // Maps the variant's alternative index to its format number, so this list must follow the order
  // of CmapSubtable's alternatives.
  static constexpr std::uint16_t kFormats[] = {0, 2, 4, 6, 8, 10, 12, 13, 14};
  return kFormats[subtable.index()];
}

EncodingRecord new_encoding_record(std::uint16_t platformID, std::uint16_t encodingID,
                                   SubtableRef subtable) {
  // Platform IDs above 5 are stored as 5; for example, 9 becomes 5.
  return EncodingRecord{std::min<std::uint16_t>(platformID, 5), encodingID, std::move(subtable)};
}

Result<std::optional<CmapFormat4>> build_cmap_from_pairs(std::span<const CmapPair> pairs) {
  // Validation covers all pairs, including those past U+FFFF, before anything is built.
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0 && pairs[i].first <= pairs[i - 1].first) {
      return fail_string("cannot encode cmap format 4 subtable: U+" + hex_upper(pairs[i].first, 4) +
                         " is not above the code point before it");
    }
    if (pairs[i].second > kU16Max) {
      return fail_string("cannot encode cmap format 4 subtable: glyph id " +
                         std::to_string(pairs[i].second) + " of U+" + hex_upper(pairs[i].first, 4) +
                         " exceeds 65535");
    }
  }
  // Returns no subtable (an empty optional, not an error) when there are no pairs or none lies at
  // or below U+FFFF.
  if (pairs.empty() || pairs.front().first > 0xFFFF) return std::optional<CmapFormat4>();

  // Data pairs stop below U+FFFF; U+FFFF belongs to the closing segment.
  const auto data_end =
      std::lower_bound(pairs.begin(), pairs.end(), CmapPair{0xFFFF, 0},
                       [](const CmapPair& a, const CmapPair& b) { return a.first < b.first; });
  // lower_bound finds the first pair at or above U+FFFF; pairs beyond it, including supplementary
  // code points, are left out of format 4.
  const std::span<const CmapPair> data(pairs.begin(), data_end);
  std::uint32_t closing_glyph = 0;
  const bool has_ffff = data_end != pairs.end() && data_end->first == 0xFFFF;
  if (has_ffff) closing_glyph = data_end->second;

  const std::size_t n = data.size();
  auto cp = [&](std::size_t i) { return data[i].first; };
  auto gid = [&](std::size_t i) { return data[i].second; };
  // True when pair i extends a delta run, with code and glyph each one above pair i - 1.
  auto continues = [&](std::size_t i) {
    return cp(i) == cp(i - 1) + 1 && gid(i) == gid(i - 1) + 1;
  };

  // A run or a segment: pairs [begin, end); array when its glyphs are listed.
  struct Span {
    std::size_t begin;
    std::size_t end;
    bool array;
    std::size_t size() const { return end - begin; }
    // Bytes a segment costs: its four u16 fields (8), plus 2 per listed glyph for an array
    // segment.
    std::uint64_t cost() const { return array ? 2 * size() + 8 : 8; }
  };

  std::vector<Span> runs;
  // The first pass splits pairs into maximal runs: delta runs, where code and glyph both step by
  // one, and array runs of consecutive codes whose glyphs do not.
  for (std::size_t s = 0; s < n;) {
    std::size_t end = s + 1;
    if (s + 1 < n && cp(s + 1) == cp(s) + 1) {
      if (gid(s + 1) == gid(s) + 1) {
        while (end < n && continues(end)) ++end;
      } else {
        end = n;
        // An array run stops at a code gap (leaving j out) or just before a pair j - 1 that starts
        // a consecutive glyph step, so j - 1 and j go to a delta run. Example: codes 10 to 13 with
        // glyphs 5, 9, 3, 4 give an array run over 10 to 11 and a delta run over 12 to 13.
        for (std::size_t j = s + 2; j < n; ++j) {
          if (cp(j) != cp(j - 1) + 1) {
            end = j;
            break;
          }
          if (gid(j) == gid(j - 1) + 1) {
            end = j - 1;
            break;
          }
        }
      }
    }
    runs.push_back({s, end, false});
    // A single pair, or a run whose first step is consecutive, is a delta run. For example,
    // consecutive codes with glyphs 5, 9, 10 split into a one-pair run for 5 and a delta run for 9
    // and 10.
    runs.back().array = runs.back().size() > 1 && !(gid(s + 1) == gid(s) + 1);
    s = end;
  }

  // The second pass joins code-adjacent runs into one array segment when that saves bytes.
  std::vector<Span> segments;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const Span& cur = runs[r];
    if (!segments.empty()) {
      Span& prev = segments.back();
      if (cp(prev.end - 1) + 1 == cp(cur.begin)) {
        // sep is the cost as two segments, and the merged array costs 8 + 2 * both. Two one-pair
        // delta runs cost 16 apart and 12 merged, so they merge; two 5-pair delta runs cost 16
        // apart and 28 merged, so they stay apart.
        const std::uint64_t sep = prev.cost() + cur.cost();
        const std::uint64_t both = prev.size() + cur.size();
        bool merge = 2 * both + 8 < sep;
        // Lookahead: a merge that does not pay alone is still taken when it would pay once the
        // next adjacent run joins too. Only cur is absorbed now, and the next run is judged later
        // against the grown segment.
        if (!merge && r + 1 < runs.size() && cp(runs[r + 1].begin) == cp(cur.end - 1) + 1) {
          merge = 2 * (both + runs[r + 1].size()) + 8 < sep + runs[r + 1].cost();
        }
        if (merge) {
          prev = {prev.begin, cur.end, true};
          continue;
        }
      }
    }
    segments.push_back(cur);
  }

  // The +1 is for the closing U+FFFF segment that every subtable built here ends with.
  const std::uint64_t seg_count = segments.size() + 1;
  std::uint64_t array_entries = 0;
  for (const Span& s : segments) array_entries += s.array ? s.size() : 0;
  const std::uint64_t length = 16 + 8 * seg_count + 2 * array_entries;
  if (length > kU16Max) {
    return fail_string("cannot encode cmap format 4 subtable: length " + std::to_string(length) +
                       " bytes exceeds 65535");
  }

  CmapFormat4 t;
  t.segments.reserve(seg_count);
  t.glyph_id_array.reserve(array_entries);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Span& s = segments[i];
    CmapFormat4Segment seg;
    seg.start_code = static_cast<std::uint16_t>(cp(s.begin));
    seg.end_code = static_cast<std::uint16_t>(cp(s.end - 1));
    if (s.array) {
      // idRangeOffset counts from segment i's own slot: seg_count - i slots remain in that array,
      // followed by the entries already placed. Example: with 3 segments, a first segment listing
      // glyphs from index 0 gets 2 * (3 - 0 + 0) = 6.
      seg.id_range_offset =
          static_cast<std::uint16_t>(2 * (seg_count - i + t.glyph_id_array.size()));
      for (std::size_t k = s.begin; k < s.end; ++k) {
        t.glyph_id_array.push_back(static_cast<std::uint16_t>(gid(k)));
      }
    } else {
      // The delta is the glyph minus the code, modulo 2^16. For example, U+0041 to glyph 3 stores
      // 65474, and 0x41 + 65474 wraps back to 3.
      seg.id_delta = static_cast<std::uint16_t>(gid(s.begin) - cp(s.begin));
    }
    t.segments.push_back(seg);
  }
  // (0 - 0xFFFF) mod 2^16 is 1: U+FFFF maps to glyph 0 unless a pair says otherwise.
  t.segments.push_back({0xFFFF, 0xFFFF, static_cast<std::uint16_t>(closing_glyph - 0xFFFF), 0});
  return std::optional<CmapFormat4>(std::move(t));
}

CmapFormat12 build_format12_from_pairs(std::span<const CmapPair> pairs) {
  // Merges pairs whose code and glyph both step by one into a single group; nothing is checked
  // here. Example: (U+41, 3), (U+42, 4), (U+44, 6) give a group 41 to 42 from glyph 3 and a group
  // 44 to 44 from glyph 6.
  CmapFormat12 t;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto [code, glyph] = pairs[i];
    if (i > 0 && code == pairs[i - 1].first + 1 && glyph == pairs[i - 1].second + 1) {
      t.groups.back().end_char_code = code;
    } else {
      t.groups.push_back({code, code, glyph});
    }
  }
  return t;
}

EditableCmap cmap_to_editable(Bytes cmap) {
  // The header is a u16 version and a u16 numTables, followed from +4 by 8-byte records of
  // platform, encoding and offset. A short header or record array yields an empty cmap, and the
  // version field is not read.
  const In in{cmap};
  EditableCmap out;
  if (!in.fits(0, 4)) return out;
  const std::uint64_t count = in.u16(2);
  if (!in.fits(4, 8 * count)) return out;
  out.records.reserve(count);
  // Records that point at one offset share one parsed subtable.
  std::map<std::uint32_t, SubtableRef> by_offset;
  SubtableRef empty;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t r = 4 + 8 * i;
    const std::uint32_t offset = in.u32(r + 4);
    // operator[] creates a null entry the first time an offset is seen, so each offset is parsed
    // at most once.
    SubtableRef& subtable = by_offset[offset];
    if (!subtable) {
      if (std::optional<CmapSubtable> read = read_subtable(in, offset)) {
        subtable = make_subtable(std::move(*read));
      } else {
        // Every unreadable subtable maps to one shared default-constructed format 0 subtable, so
        // records keep their place and compile_cmap encodes it once.
        if (!empty) empty = make_subtable(CmapFormat0{});
        subtable = empty;
      }
    }
    out.records.push_back(new_encoding_record(in.u16(r), in.u16(r + 2), subtable));
  }
  return out;
}

Result<std::vector<std::uint8_t>> encode_cmap_subtable(const CmapSubtable& subtable) {
  // Calls the encode overload for the variant's active format.
  return std::visit([](const auto& t) { return encode(t); }, subtable);
}

Result<std::vector<std::uint8_t>> compile_cmap(const EditableCmap& cmap) {
  const std::uint64_t count = cmap.records.size();
  if (count > kU16Max) {
    return cmap_error(std::to_string(count) + " encoding records exceed the 65535 that " +
                      "numTables can count");
  }
  // Each distinct subtable object is encoded once; equal bytes then share one offset.
  std::map<const CmapSubtable*, std::size_t> encoded_index;
  std::vector<std::vector<std::uint8_t>> encoded;
  std::vector<std::size_t> record_encoding(count);
  for (std::size_t i = 0; i < count; ++i) {
    const EncodingRecord& record = cmap.records[i];
    if (!record.subtable) {
      return cmap_error("encoding record (" + std::to_string(record.platformID) + ", " +
                        std::to_string(record.encodingID) + ") has no subtable");
    }
    const auto [it, fresh] = encoded_index.try_emplace(record.subtable.get(), encoded.size());
    if (fresh) {
      auto bytes = encode_cmap_subtable(*record.subtable);
      // The first failing encode aborts the whole compile with that encoder's diagnostic.
      if (!bytes) return std::unexpected(bytes.error());
      encoded.push_back(std::move(*bytes));
    }
    record_encoding[i] = it->second;
  }

  // Byte-identical encodings share the first one's offset, and only the first is written. Example:
  // 3 records, two sharing object A and a third whose object B encodes to the same 262 bytes, all
  // get offset 4 + 24 = 28, and the table is 290 bytes long.
  std::map<const std::vector<std::uint8_t>*, std::uint64_t, BytesLess> placed;
  std::vector<std::uint64_t> offsets(encoded.size());
  std::vector<bool> written_here(encoded.size(), false);
  // Subtables start after the 4-byte header and the 8 bytes of each record.
  std::uint64_t next = 4 + 8 * count;
  for (std::size_t k = 0; k < encoded.size(); ++k) {
    const auto [it, fresh] = placed.try_emplace(&encoded[k], next);
    offsets[k] = it->second;
    written_here[k] = fresh;
    if (fresh) next += encoded[k].size();
  }
  // next ends as the total table length, so this check also bounds every offset.
  if (next > kU32Max) {
    return cmap_error("table of " + std::to_string(next) + " bytes exceeds the 4294967295 that " +
                      "32-bit offsets can address");
  }

  Out out;
  out.bytes.reserve(next);
  out.u16(cmap.version);
  out.u16(static_cast<std::uint16_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    // The clamp is applied again here, so records not made by new_encoding_record still write at
    // most 5.
    out.u16(std::min<std::uint16_t>(cmap.records[i].platformID, 5));
    out.u16(cmap.records[i].encodingID);
    out.u32(static_cast<std::uint32_t>(offsets[record_encoding[i]]));
  }
  // Written in k order with the same skips as the offset pass, so each encoding lands at the
  // offset it was given.
  for (std::size_t k = 0; k < encoded.size(); ++k) {
    if (written_here[k]) out.bytes.insert(out.bytes.end(), encoded[k].begin(), encoded[k].end());
  }
  return std::move(out.bytes);
}

}  // namespace vemo::sfnt
