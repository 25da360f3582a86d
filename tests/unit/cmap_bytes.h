// Byte builders for hand-made cmap subtables in the unit tests.
#pragma once

#include <cstdint>
#include <vector>

namespace vemo::test {

using ByteVec = std::vector<std::uint8_t>;

inline void put16(ByteVec& out, std::uint32_t v) {
  out.push_back(std::uint8_t(v >> 8));
  out.push_back(std::uint8_t(v));
}
inline void put32(ByteVec& out, std::uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xFFFF);
}

struct Group {
  std::uint32_t start;
  std::uint32_t end;
  std::uint32_t glyph;
};
// A format 12 or 13 subtable of the groups as given: nothing sorted or checked.
inline ByteVec groups_format(std::uint16_t format, const std::vector<Group>& groups) {
  ByteVec out;
  put16(out, format);
  put16(out, 0);
  put32(out, std::uint32_t(16 + 12 * groups.size()));
  put32(out, 0);
  put32(out, std::uint32_t(groups.size()));
  for (const Group& g : groups) {
    put32(out, g.start);
    put32(out, g.end);
    put32(out, g.glyph);
  }
  return out;
}

}  // namespace vemo::test
