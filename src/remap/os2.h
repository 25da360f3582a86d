// Declares code page 932 (Shift-JIS) in the OS/2 table.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace vemo {

// Bit 17 of ulCodePageRange1 (offset 78), the code page 932 flag.
inline constexpr std::uint32_t kShiftJisCodePageBit = 0x20000;
inline constexpr std::size_t kCodePageRange1End = 82;

struct Os2ShiftJis {
  std::vector<std::uint8_t> table;  // same length as the input
  bool bit_added = false;           // the bit was clear in the input
};

Result<Os2ShiftJis> set_shift_jis_bit(std::span<const std::uint8_t> os2);

}  // namespace vemo
