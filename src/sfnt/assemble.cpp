/*
 * Builds an sfnt font file from a FontAssembler. Its tables map holds each table's own bytes, and
 * its heads map holds an optional borrowed prefix span that is placed before them. The add
 * functions fill or replace entries. assemble_font_file then lays out the table directory and the
 * data, computes checksums over each head and tail together, and finally writes head's
 * checkSumAdjustment. Borrowed heads are spans, so the memory they view must stay alive until
 * assembly finishes.
 */
#include "sfnt/assemble.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/platform.h"

namespace vemo::sfnt {
namespace {

constexpr Tag kHead = make_tag("head");
constexpr Tag kCff = make_tag("CFF ");
constexpr Tag kCff2 = make_tag("CFF2");
constexpr Tag kDsig = make_tag("DSIG");

constexpr Tag kTrueTypeOrder[] = {
    make_tag("head"), make_tag("hhea"), make_tag("maxp"), make_tag("OS/2"), make_tag("hmtx"),
    make_tag("LTSH"), make_tag("VDMX"), make_tag("hdmx"), make_tag("cmap"), make_tag("fpgm"),
    make_tag("prep"), make_tag("cvt "), make_tag("loca"), make_tag("glyf"), make_tag("kern"),
    make_tag("name"), make_tag("post"), make_tag("gasp"), make_tag("PCLT")};
constexpr Tag kCffOrder[] = {make_tag("head"), make_tag("hhea"), make_tag("maxp"),
                             make_tag("OS/2"), make_tag("name"), make_tag("cmap"),
                             make_tag("post"), make_tag("CFF ")};

void put_u16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v >> 8);
  out[at + 1] = static_cast<std::uint8_t>(v);
}

void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  put_u16(out, at, static_cast<std::uint16_t>(v >> 16));
  put_u16(out, at + 2, static_cast<std::uint16_t>(v));
}

// The checksum words of `data` when it starts `phase` bytes (0 to 3) into a word.
std::uint32_t checksum_from(Bytes data, std::size_t phase) {
  // With phase 2, the first two bytes fill the low half of a word, shifted by 8 and 0. The rest
  // then starts on a word boundary, where table_checksum applies directly.
  if (phase == 0) return table_checksum(data);
  std::uint32_t sum = 0;
  const std::size_t lead = std::min(data.size(), 4 - phase);
  for (std::size_t i = 0; i < lead; ++i) sum += std::uint32_t(data[i]) << (24 - 8 * (phase + i));
  return sum + table_checksum(data.subspan(lead));
}

// A table's bytes: its borrowed head, then its own bytes.
struct TablePieces {
  Bytes head;
  Bytes tail;
  std::size_t size() const { return head.size() + tail.size(); }
  std::uint8_t operator[](std::size_t i) const {
    return i < head.size() ? head[i] : tail[i - head.size()];
  }
};

// Checksum of a table as it is listed: head's checkSumAdjustment counts as 0.
std::uint32_t listed_checksum(Tag tag, const TablePieces& data) {
  // The tail follows the head without padding, so its phase is the head length modulo 4; a 6-byte
  // head puts the tail 2 bytes into a word.
  std::uint32_t sum = table_checksum(data.head) + checksum_from(data.tail, data.head.size() % 4);
  // Bytes 8 to 11 of head hold checkSumAdjustment. Subtracting them makes the listed sum
  // independent of the value written at the end.
  if (tag == kHead && data.size() >= 12) {
    sum -= (std::uint32_t(data[8]) << 24) | (std::uint32_t(data[9]) << 16) |
           (std::uint32_t(data[10]) << 8) | std::uint32_t(data[11]);
  }
  return sum;
}

}  // namespace

std::uint32_t table_checksum(Bytes data) {
  std::uint32_t sum = 0;
  // Sums big-endian 32-bit words, and trailing bytes are zero-padded on the right. Bytes 01 02 03
  // 04 05 therefore sum to 0x01020304 + 0x05000000.
  const std::size_t whole = data.size() / 4 * 4;
  for (std::size_t i = 0; i < whole; i += 4) {
    std::uint32_t word;
    std::memcpy(&word, data.data() + i, 4);
    if constexpr (std::endian::native == std::endian::little) word = std::byteswap(word);
    sum += word;
  }
  std::uint32_t last = 0;
  for (std::size_t i = whole; i < data.size(); ++i)
    last |= std::uint32_t(data[i]) << (24 - 8 * (i - whole));
  return sum + last;
}

void assembler_add_raw_table(FontAssembler& assembler, Tag tag, Bytes data) {
  // Dropping any borrowed head makes the new bytes the whole table.
  assembler.heads.erase(tag);
  assembler.tables[tag].assign(data.begin(), data.end());
}

void assembler_add_raw_table(FontAssembler& assembler, Tag tag, std::vector<std::uint8_t>&& data) {
  assembler.heads.erase(tag);
  assembler.tables[tag] = std::move(data);
}

void assembler_add_borrowed_table(FontAssembler& assembler, Tag tag, Bytes head,
                                  std::vector<std::uint8_t>&& tail) {
  assembler.tables[tag] = std::move(tail);
  // An empty head clears any earlier borrowed head rather than storing an empty span.
  if (head.empty()) {
    assembler.heads.erase(tag);
  } else {
    assembler.heads[tag] = head;
  }
}

Result<void> assembler_add_compiled_table(FontAssembler& assembler, const EditableCmap& cmap) {
  auto bytes = compile_cmap(cmap);
  // If compilation fails, any existing cmap entry is left untouched.
  if (!bytes) return std::unexpected(bytes.error());
  assembler.tables[make_tag("cmap")] = std::move(*bytes);
  return {};
}

Result<std::vector<std::uint8_t>> assemble_font_file(const FontAssembler& assembler) {
  const auto& tables = assembler.tables;
  const auto pieces = [&](Tag tag, const std::vector<std::uint8_t>& own) {
    const auto head = assembler.heads.find(tag);
    return TablePieces{head == assembler.heads.end() ? Bytes{} : head->second, own};
  };
  const std::uint64_t count = tables.size();
  // numTables in the directory header is a 16-bit field.
  if (count > 0xFFFF) {
    return fail_string("cannot assemble font: " + std::to_string(count) +
                       " tables exceed the 65535 that the table directory can list");
  }

  // Data order: the recommended list for the flavour, then the rest by tag, DSIG last.
  const bool cff = tables.contains(kCff);
  const std::span<const Tag> recommended =
      cff ? std::span<const Tag>(kCffOrder) : std::span<const Tag>(kTrueTypeOrder);
  std::vector<Tag> order;
  order.reserve(count);
  // Recommended tags come first, in their listed order and only if present. The remaining tables
  // follow in the map's iteration order, with DSIG forced last.
  for (const Tag tag : recommended) {
    if (tables.contains(tag)) order.push_back(tag);
  }
  for (const auto& [tag, data] : tables) {
    if (tag != kDsig &&
        std::find(recommended.begin(), recommended.end(), tag) == recommended.end()) {
      order.push_back(tag);
    }
  }
  if (tables.contains(kDsig)) order.push_back(kDsig);

  // Each table is padded to 4 bytes. With 3 tables the directory takes 60 bytes, and a 10-byte
  // first table occupies 12, so the next starts at 72.
  const std::uint64_t directory_size = 12 + 16 * count;
  std::map<Tag, std::uint64_t> offsets;
  std::uint64_t size = directory_size;
  for (const Tag tag : order) {
    offsets[tag] = size;
    size += (pieces(tag, tables.at(tag)).size() + 3) / 4 * 4;
  }
  for (const auto& [tag, own] : tables) {
    // Directory offsets and lengths are 32-bit fields.
    if (offsets[tag] > 0xFFFFFFFF || pieces(tag, own).size() > 0xFFFFFFFF) {
      return fail_string("cannot assemble font: table " + tag_text(tag) +
                         " lies beyond what 32-bit offsets can address");
    }
  }

  std::vector<std::uint8_t> out;
  platform::reserve_in_huge_pages(out, size);
  // The zero fill supplies the padding bytes, which add nothing to any checksum.
  out.resize(size, 0);
  const bool otto = cff || tables.contains(kCff2);
  put_u32(out, 0, otto ? make_tag("OTTO") : 0x00010000);
  put_u16(out, 4, static_cast<std::uint16_t>(count));
  if (count > 0) {
    // searchRange is 16 times the largest power of two not above count. For 11 tables bit_width is
    // 4, giving entrySelector 3, searchRange 128 and rangeShift 176 - 128 = 48.
    const int selector = std::bit_width(count) - 1;
    const std::uint64_t range = std::uint64_t(16) << selector;
    put_u16(out, 6, static_cast<std::uint16_t>(range));
    put_u16(out, 8, static_cast<std::uint16_t>(selector));
    put_u16(out, 10, static_cast<std::uint16_t>(16 * count - range));
  }

  std::uint32_t total = 0;
  std::size_t record = 12;
  // Directory records follow the map's iteration order, independent of the data order chosen
  // above.
  for (const auto& [tag, own] : tables) {
    const TablePieces data = pieces(tag, own);
    const std::uint32_t checksum = listed_checksum(tag, data);
    total += checksum;
    put_u32(out, record, tag);
    put_u32(out, record + 4, checksum);
    put_u32(out, record + 8, static_cast<std::uint32_t>(offsets[tag]));
    put_u32(out, record + 12, static_cast<std::uint32_t>(data.size()));
    record += 16;
    const auto at = out.begin() + static_cast<std::ptrdiff_t>(offsets[tag]);
    std::copy(data.tail.begin(), data.tail.end(),
              std::copy(data.head.begin(), data.head.end(), at));
  }
  // Every table starts word-aligned and padding is zero, so the file checksum equals this
  // directory sum plus the listed table sums, with checkSumAdjustment counted as 0.
  total += table_checksum(Bytes(out).first(directory_size));

  if (const auto head = tables.find(kHead);
      head != tables.end() && pieces(kHead, head->second).size() >= 12) {
    // Writing 0xB1B0AFBA minus the total makes the whole file sum to 0xB1B0AFBA. This is done only
    // when head is long enough to hold the field.
    put_u32(out, offsets[kHead] + 8, 0xB1B0AFBA - total);
  }
  return out;
}

}  // namespace vemo::sfnt
