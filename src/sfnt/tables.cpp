/*
 * Reads the glyph-related tables of an opened font. Each read_* function asks table_data for the
 * table, checks it is present and long enough, and returns the table bytes or a view, or a
 * ReaderError. Field accessors then read big-endian fields at fixed offsets and give 0 for any
 * field past the end. read_loca reads head first, because indexToLocFormat decides the entry
 * width. loca_glyph takes two neighbouring loca offsets and cuts that glyph's bytes out of glyf.
 */
#include "sfnt/tables.h"

namespace vemo::sfnt {
namespace {

// Bounds-checked reads that give 0 past the end, for accessors whose callers were promised a
// minimum length by the matching read_* function.
std::uint16_t u16_or_zero(Bytes data, std::uint64_t offset) {
  // offset is 64-bit, so adding 2 cannot wrap for any span offset. A field running past the end
  // reads as 0 and is never an error.
  if (offset + 2 > data.size()) return 0;
  return static_cast<std::uint16_t>((data[offset] << 8) | data[offset + 1]);
}

std::uint32_t u32_or_zero(Bytes data, std::uint64_t offset) {
  if (offset + 4 > data.size()) return 0;
  return (std::uint32_t(data[offset]) << 24) | (std::uint32_t(data[offset + 1]) << 16) |
         (std::uint32_t(data[offset + 2]) << 8) | std::uint32_t(data[offset + 3]);
}

// A missing table is reported before a short one, so a caller sees "the <tag> table is missing" in
// preference to the out-of-bounds text.
ReaderResult<Bytes> table_at_least(const Font& font, Tag tag, std::size_t min_length) {
  const auto table = table_data(font, tag);
  if (!table) return std::unexpected(table_missing(tag));
  if (table->size() < min_length) return std::unexpected(out_of_bounds());
  return *table;
}

}  // namespace

ReaderResult<Bytes> read_maxp(const Font& font) {
  return table_at_least(font, make_tag("maxp"), 6);
}

// numGlyphs sits at bytes 4–5, inside the 6 bytes read_maxp guarantees.
std::uint16_t maxp_num_glyphs(Bytes maxp) {
  return u16_or_zero(maxp, 4);
}

// A missing or short maxp is folded into "unknown" rather than an error. Callers such as
// within_glyph_count then accept any glyph id.
std::optional<std::uint32_t> declared_glyph_count(const Font& font) {
  const auto maxp = read_maxp(font);
  if (!maxp) return std::nullopt;
  return maxp_num_glyphs(*maxp);
}

// 54 bytes reach past offset 50, where read_loca reads indexToLocFormat, and past the bounding box
// at 36–43.
ReaderResult<Bytes> read_head(const Font& font) {
  return table_at_least(font, make_tag("head"), 54);
}

std::uint16_t head_units_per_em(Bytes head) {
  return u16_or_zero(head, 18);
}

// The four u16 fields are reinterpreted as signed. For example, 0xFFF6 becomes -10.
Box head_bounds(Bytes head) {
  return Box{static_cast<std::int16_t>(u16_or_zero(head, 36)),
             static_cast<std::int16_t>(u16_or_zero(head, 38)),
             static_cast<std::int16_t>(u16_or_zero(head, 40)),
             static_cast<std::int16_t>(u16_or_zero(head, 42))};
}

std::uint32_t LocaView::entry(std::size_t i) const {
  return at(i).value_or(0);
}

std::optional<std::uint32_t> LocaView::at(std::size_t i) const {
  if (i >= size()) return std::nullopt;
  // A short entry stores half the byte offset. For example, a stored 0x0010 gives byte offset 32.
  if (long_format) return u32_or_zero(table, 4 * std::uint64_t(i));
  return 2 * std::uint32_t(u16_or_zero(table, 2 * std::uint64_t(i)));
}

ReaderResult<LocaView> read_loca(const Font& font) {
  const auto head = read_head(font);
  if (!head) return std::unexpected(head.error());
  // Any format value other than 1 is taken as short.
  const bool long_format = u16_or_zero(*head, 50) == 1;
  const auto loca = table_data(font, make_tag("loca"));
  if (!loca) return std::unexpected(table_missing(make_tag("loca")));
  // A trailing partial entry is refused rather than dropped by size(). For example, a 7-byte short
  // loca fails here.
  if (loca->size() % (long_format ? 4 : 2) != 0) {
    return std::unexpected(ReaderError{std::string(kNotMultipleOfItemSize)});
  }
  return LocaView{*loca, long_format};
}

// The check is non-strict: equal neighbours are allowed, since they mark empty glyphs. A loca with
// 0 or 1 entries counts as ascending.
bool loca_is_ascending(const LocaView& loca) {
  for (std::size_t i = 1; i < loca.size(); ++i) {
    if (loca.entry(i) < loca.entry(i - 1)) return false;
  }
  return true;
}

std::size_t HmtxView::long_metric_count() const {
  // If the declared long records do not fit, none are usable. For example, 3 metrics need 12
  // bytes, so a 10-byte table gives 0.
  return 4 * std::size_t(number_of_h_metrics) <= table.size() ? number_of_h_metrics : 0;
}

std::size_t HmtxView::side_bearing_count() const {
  const std::size_t long_bytes = 4 * std::size_t(number_of_h_metrics);
  // An odd trailing byte is dropped. For example, 2 metrics in a 15-byte table give (15 - 8) / 2 =
  // 3 side bearings.
  return table.size() > long_bytes ? (table.size() - long_bytes) / 2 : 0;
}

std::uint16_t HmtxView::advance(std::size_t long_index) const {
  if (long_index >= long_metric_count()) return 0;
  return u16_or_zero(table, 4 * std::uint64_t(long_index));
}

std::int16_t HmtxView::long_lsb(std::size_t long_index) const {
  if (long_index >= long_metric_count()) return 0;
  // Each long record is advance then lsb: 4 bytes, with the lsb at +2.
  return static_cast<std::int16_t>(u16_or_zero(table, 4 * std::uint64_t(long_index) + 2));
}

std::int16_t HmtxView::side_bearing(std::size_t index) const {
  if (index >= side_bearing_count()) return 0;
  // The side bearings start right after the numberOfHMetrics long records.
  return static_cast<std::int16_t>(
      u16_or_zero(table, 4 * std::uint64_t(number_of_h_metrics) + 2 * std::uint64_t(index)));
}

std::uint16_t hhea_number_of_h_metrics(Bytes hhea) {
  return u16_or_zero(hhea, 34);
}

ReaderResult<HmtxView> read_hmtx(const Font& font) {
  // hhea is checked before hmtx, so a missing hhea is the failure reported when both are absent.
  // hmtx gets no length check here; the view's counts bound every read.
  const auto hhea = table_at_least(font, make_tag("hhea"), 36);
  if (!hhea) return std::unexpected(hhea.error());
  const auto hmtx = table_data(font, make_tag("hmtx"));
  if (!hmtx) return std::unexpected(table_missing(make_tag("hmtx")));
  return HmtxView{*hmtx, hhea_number_of_h_metrics(*hhea)};
}

ReaderResult<Bytes> loca_glyph(const LocaView& loca, std::uint32_t glyph_id, Bytes glyf) {
  const auto start = loca.at(glyph_id);
  // glyph_id + 1 is computed in size_t, so glyph 0xFFFFFFFF does not wrap to entry 0.
  const auto end = loca.at(std::size_t(glyph_id) + 1);
  if (!start || !end) return std::unexpected(out_of_bounds());
  // Equal offsets mean an empty glyph. This is tested before the range checks, so it succeeds even
  // when the offset lies past glyf.
  if (*start == *end) return Bytes{};
  if (*start > *end || *end > glyf.size()) return std::unexpected(out_of_bounds());
  const Bytes data = glyf.subspan(*start, *end - *start);
  // A glyph needs its 10-byte header, and a simple one at least its endPts/instruction length.
  if (data.size() < 10) return std::unexpected(out_of_bounds());
  // The high bit of the first byte is the sign of numberOfContours. A negative count (composite)
  // passes with 10 or 11 bytes; a simple glyph needs 12.
  if (data.size() < 12 && (data[0] & 0x80) == 0) return std::unexpected(out_of_bounds());
  return data;
}

}  // namespace vemo::sfnt
