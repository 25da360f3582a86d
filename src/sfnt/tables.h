// Views of the glyph-related tables (maxp, head, hhea, hmtx, loca) and glyph location.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "sfnt/reader.h"

namespace vemo::sfnt {

struct Box {
  std::int16_t x_min = 0;
  std::int16_t y_min = 0;
  std::int16_t x_max = 0;
  std::int16_t y_max = 0;
};

// The field accessors below read within the length their read_* function guarantees and
// give 0 for a field past the end of a shorter buffer.

// maxp present and at least 6 bytes.
ReaderResult<Bytes> read_maxp(const Font& font);
std::uint16_t maxp_num_glyphs(Bytes maxp);
// The count that bounds the font's cmap answers: maxp.numGlyphs; none without a readable maxp.
std::optional<std::uint32_t> declared_glyph_count(const Font& font);
// head present and at least 54 bytes.
ReaderResult<Bytes> read_head(const Font& font);
std::uint16_t head_units_per_em(Bytes head);
Box head_bounds(Bytes head);

// loca: long when head.indexToLocFormat is 1, short (doubled u16) otherwise.
struct LocaView {
  Bytes table;
  bool long_format = false;
  std::size_t size() const { return table.size() / (long_format ? 4 : 2); }
  // Byte offset of entry i (short entries doubled); requires i < size(), else 0.
  std::uint32_t entry(std::size_t i) const;
  // Byte offset of entry i, or none when the table has no entry i.
  std::optional<std::uint32_t> at(std::size_t i) const;
};
// Checks head (present, >= 54 bytes) before loca (present, length a multiple of the item).
ReaderResult<LocaView> read_loca(const Font& font);
bool loca_is_ascending(const LocaView& loca);

// hmtx with numberOfHMetrics from hhea (hhea present and at least 36 bytes, then hmtx present).
struct HmtxView {
  Bytes table;
  std::uint16_t number_of_h_metrics = 0;
  // numberOfHMetrics when 4 * numberOfHMetrics fits in the table, else 0.
  std::size_t long_metric_count() const;
  // Whole i16 values after the long records; 0 when the table is not longer.
  std::size_t side_bearing_count() const;
  // Require long_index < long_metric_count() and index < side_bearing_count(); else 0.
  std::uint16_t advance(std::size_t long_index) const;
  std::int16_t long_lsb(std::size_t long_index) const;
  std::int16_t side_bearing(std::size_t index) const;
};
ReaderResult<HmtxView> read_hmtx(const Font& font);
std::uint16_t hhea_number_of_h_metrics(Bytes hhea);

// The bytes of one glyph (empty when its two loca offsets are equal). Fails with
// "An offset was out of bounds" when an offset is missing, the range runs backwards or past
// glyf, or the data are shorter than 10 bytes (composite) or 12 bytes (simple).
ReaderResult<Bytes> loca_glyph(const LocaView& loca, std::uint32_t glyph_id, Bytes glyf);

}  // namespace vemo::sfnt
