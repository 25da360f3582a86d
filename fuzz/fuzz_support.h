// Shared pieces of the libFuzzer harnesses: the invariant check, the mapping, and the split of
// one input into a main font and a donor font.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "remap/mapping.h"

namespace vemo::fuzz {

using Input = std::span<const std::uint8_t>;

// A broken invariant is a crash, so libFuzzer keeps the input and the replay test fails.
inline void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

inline const std::vector<MappingEntry>& mapping() {
  static const std::vector<MappingEntry> entries = [] {
    auto loaded = load_embedded_mapping();
    check(loaded.has_value(), "the embedded mapping loads");
    return std::move(*loaded);
  }();
  return entries;
}

// A two-font input: a big-endian u32 length N, then N bytes of main font, then the donor font.
// A length past the end gives the whole rest to the main font.
struct FontPair {
  Input main;
  Input donor;
};

inline FontPair split_pair(Input data) {
  if (data.size() < 4) return {data, {}};
  const std::size_t n = (std::size_t{data[0]} << 24) | (std::size_t{data[1]} << 16) |
                        (std::size_t{data[2]} << 8) | std::size_t{data[3]};
  const Input rest = data.subspan(4);
  if (n >= rest.size()) return {rest, {}};
  return {rest.first(n), rest.subspan(n)};
}

// Tool errors are the expected outcome for most inputs; only crashes and broken invariants count.
inline Input as_input(const std::uint8_t* data, std::size_t size) {
  return size == 0 ? Input{} : Input{data, size};
}

}  // namespace vemo::fuzz
