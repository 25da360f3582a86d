/*
 * Checks set_shift_jis_bit against synthetic OS/2 tables. os2_table writes a big-endian version at
 * offset 0 and ulCodePageRange1 at bytes 78 to 81 over a filler pattern, and code_pages reads that
 * field back. Tables that are empty, one byte long, shorter than 82 bytes or of version 0 must be
 * refused with exact messages. Every other table must come back the same size with bit 17 set,
 * bit_added telling whether it was clear, and no byte but 79 changed.
 */
#include "remap/os2.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vemo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An OS/2 table of the given length with a version and ulCodePageRange1 (when it fits).
Bytes os2_table(std::uint16_t version, std::size_t length, std::uint32_t code_pages = 0) {
  Bytes t(length, 0);
  // The nonzero, repeating filler makes any stray write to an untouched byte show up in the final
  // whole-table comparison.
  for (std::size_t i = 0; i < length; ++i) t[i] = static_cast<std::uint8_t>(0x30 + i % 7);
  if (length >= 2) {
    t[0] = static_cast<std::uint8_t>(version >> 8);
    t[1] = static_cast<std::uint8_t>(version);
  }
  // 82 is offset 78 plus the four bytes of the field, the shortest length that holds all of it.
  if (length >= 82) {
    for (int i = 0; i < 4; ++i) t[78 + i] = static_cast<std::uint8_t>(code_pages >> (24 - 8 * i));
  }
  return t;
}

std::uint32_t code_pages(const Bytes& t) {
  return (std::uint32_t{t[78]} << 24) | (std::uint32_t{t[79]} << 16) | (std::uint32_t{t[80]} << 8) |
         t[81];
}

struct RefusalCase {
  Bytes table;
  std::string message;
};

TEST(SetShiftJisBit, RefusesTablesWithoutCodePageRange) {
  const std::vector<RefusalCase> cases = {
      {os2_table(0, 86),
       "OS/2 version 0 does not contain ulCodePageRange1; cannot declare "
       "Shift-JIS support"},
      {os2_table(0, 40),
       "OS/2 version 0 does not contain ulCodePageRange1; cannot declare "
       "Shift-JIS support"},
      {os2_table(4, 81),
       "OS/2 version 4 does not contain ulCodePageRange1; cannot declare "
       "Shift-JIS support"},
      {Bytes{0}, "OS/2 table: truncated u16 at 0x0"},
      {Bytes{}, "OS/2 table: truncated u16 at 0x0"},
  };
  for (const RefusalCase& c : cases) {
    auto result = set_shift_jis_bit(c.table);
    ASSERT_FALSE(result.has_value()) << c.message;
    EXPECT_EQ(result.error().message, c.message);
  }
}

struct SetCase {
  std::uint16_t version;
  std::size_t length;
  std::uint32_t before;
  std::uint32_t after;
  bool added;
};

TEST(SetShiftJisBit, SetsOnlyBit17) {
  const std::vector<SetCase> cases = {
      {1, 82, 0x00000001, 0x00020001, true},    // shortest accepted table
      {4, 96, 0x00040000, 0x00060000, true},    // code page 936 stays set
      {5, 100, 0xFFFFFFFF, 0xFFFFFFFF, false},  // already declared
      {9, 82, 0x00020000, 0x00020000, false},   // a future version is accepted
      {3, 96, 0xFFFDFFFF, 0xFFFFFFFF, true},
  };
  for (const SetCase& c : cases) {
    const Bytes input = os2_table(c.version, c.length, c.before);
    auto result = set_shift_jis_bit(input);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    ASSERT_EQ(result->table.size(), input.size());
    EXPECT_EQ(code_pages(result->table), c.after) << c.version;
    EXPECT_EQ(result->bit_added, c.added) << c.version;
    Bytes expected = input;
    // Bit 17 sits in byte 79, which holds bits 16 to 23 of the big-endian field, so after >> 16
    // cut to a byte gives that byte: 0x00020001 yields 0x02.
    expected[79] = static_cast<std::uint8_t>(c.after >> 16);
    EXPECT_EQ(result->table, expected) << "no other byte may change";
  }
}

}  // namespace
}  // namespace vemo
