/*
 * Copies an OS/2 table and sets the code page 932 bit in ulCodePageRange1, reporting whether the
 * bit was newly set.
 */
#include "remap/os2.h"

#include <string>

#include "base/text.h"

namespace vemo {

Result<Os2ShiftJis> set_shift_jis_bit(std::span<const std::uint8_t> os2) {
  auto version = read_u16_be(os2, 0, "OS/2 table");
  if (!version) return std::unexpected(version.error());
  // Version 0 has no code page ranges; 82 bytes is where ulCodePageRange1 ends.
  if (*version == 0 || os2.size() < kCodePageRange1End) {
    return fail_string("OS/2 version " + std::to_string(*version) +
                       " does not contain ulCodePageRange1; cannot declare Shift-JIS support");
  }
  Os2ShiftJis result{{os2.begin(), os2.end()}, false};
  std::uint32_t range = 0;
  // Builds the big-endian 32-bit field from bytes 78 to 81, and the loop below writes it back most
  // significant byte first.
  for (std::size_t i = 78; i < 82; ++i) range = (range << 8) | result.table[i];
  const std::uint32_t updated = range | kShiftJisCodePageBit;
  for (std::size_t i = 0; i < 4; ++i) {
    result.table[78 + i] = static_cast<std::uint8_t>(updated >> (24 - 8 * i));
  }
  // If the bit was already set, the copy is byte-identical and bit_added is false.
  result.bit_added = updated != range;
  return result;
}

}  // namespace vemo
