// cmap carry-over (an input cmap's editable form, compiled again) and compilation of the
// format 4 and format 12 subtables the build writes from (code point, glyph) pairs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "sfnt/cmap_write.h"
#include "sfnt/reader.h"

using namespace vemo;

namespace {

// Code points worth asking about: the edges of the planes and formats, and some from the input.
std::vector<std::uint32_t> probe_points(fuzz::Input input) {
  std::vector<std::uint32_t> out = {0,       1,       0x41,     0xFF,     0x100,     0x3042,
                                    0xD7FF,  0xE000,  0xFFFD,   0xFFFE,   0xFFFF,    0x10000,
                                    0x2000B, 0xFFFFF, 0x10FFFF, 0x110000, 0xFFFFFFFF};
  for (std::size_t i = 0; i + 4 <= input.size() && out.size() < 64; i += 4) {
    out.push_back((std::uint32_t{input[i]} << 24 | std::uint32_t{input[i + 1]} << 16 |
                   std::uint32_t{input[i + 2]} << 8 | input[i + 3]) %
                  0x110000);
  }
  return out;
}

void check_carry_over(fuzz::Input input) {
  const sfnt::EditableCmap editable = sfnt::cmap_to_editable(input);
  const auto compiled = sfnt::compile_cmap(editable);
  if (!compiled) return;
  // The compiled form is carried over again with the same records and subtable formats. (Its
  // bytes are no fixed point: format 2 and 4 glyph arrays are kept as far as the table reached.)
  const sfnt::EditableCmap again = sfnt::cmap_to_editable(*compiled);
  fuzz::check(again.records.size() == editable.records.size(),
              "compilation keeps every encoding record");
  for (std::size_t i = 0; i < again.records.size(); ++i) {
    const sfnt::EncodingRecord& a = editable.records[i];
    const sfnt::EncodingRecord& b = again.records[i];
    fuzz::check(a.platformID == b.platformID && a.encodingID == b.encodingID &&
                    sfnt::subtable_format(*a.subtable) == sfnt::subtable_format(*b.subtable),
                "a carried-over record keeps its ids and format");
  }
  // Carried over again, a glyph array may reach further into the now longer table; the only
  // refusal that may follow is a subtable past its length field.
  const auto recompiled = sfnt::compile_cmap(again);
  fuzz::check(recompiled.has_value() || recompiled.error().message.find(
                                            "that its length field can hold") != std::string::npos,
              "a compiled cmap compiles again");
}

// Pairs from the input: 5 bytes each, a code point below 0x110000 and a 17-bit glyph id.
std::vector<sfnt::CmapPair> pairs_from(fuzz::Input input) {
  std::vector<sfnt::CmapPair> pairs;
  std::uint32_t cp = 0;
  for (std::size_t i = 0; i + 5 <= input.size(); i += 5) {
    // Steps keep the list ascending; small steps make runs and segments.
    const std::uint32_t step =
        std::uint32_t{input[i]} << 16 | std::uint32_t{input[i + 1]} << 8 | input[i + 2];
    cp += (input[i] & 0x80) ? step % 0x40000 + 1 : step % 4 + 1;
    if (cp >= 0x110000) break;
    const std::uint32_t glyph =
        (std::uint32_t{input[i + 3]} << 8 | input[i + 4]) + ((input[i + 2] & 0x01) ? 0x10000 : 0);
    pairs.emplace_back(cp, glyph);
  }
  return pairs;
}

std::optional<std::vector<std::uint8_t>> single_subtable_cmap(sfnt::CmapSubtable subtable,
                                                              std::uint16_t encoding) {
  sfnt::EditableCmap cmap;
  cmap.records.push_back(sfnt::new_encoding_record(3, encoding, std::move(subtable)));
  auto compiled = sfnt::compile_cmap(cmap);
  if (!compiled) return std::nullopt;
  return std::move(*compiled);
}

bool held(const std::vector<sfnt::CmapPair>& pairs, std::uint32_t cp) {
  const auto it = std::lower_bound(pairs.begin(), pairs.end(), sfnt::CmapPair{cp, 0},
                                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return it != pairs.end() && it->first == cp;
}

bool answers(sfnt::Bytes cmap, std::uint32_t cp, std::uint32_t glyph) {
  const auto found = sfnt::cmap_lookup(cmap, cp);
  if (glyph == 0) return !found || *found == 0;
  return found && *found == glyph;
}

void check_pairs(fuzz::Input input) {
  const std::vector<sfnt::CmapPair> pairs = pairs_from(input);

  const auto format12 = single_subtable_cmap(sfnt::build_format12_from_pairs(pairs), 10);
  fuzz::check(format12.has_value(), "a format 12 subtable of valid pairs compiles");
  for (const auto& [cp, glyph] : pairs) {
    fuzz::check(answers(*format12, cp, glyph), "format 12 answers every pair");
    if (cp > 0 && !held(pairs, cp - 1)) {
      fuzz::check(answers(*format12, cp - 1, 0), "format 12 answers nothing else");
    }
  }

  // A refusal (a glyph id or a length past 16 bits) is a tool error, not a fault.
  const auto format4 = sfnt::build_cmap_from_pairs(pairs);
  if (!format4) return;
  if (!*format4) {
    fuzz::check(pairs.empty() || pairs.front().first > 0xFFFF, "format 4 is empty only above BMP");
    return;
  }
  const auto compiled = single_subtable_cmap(std::move(**format4), 1);
  fuzz::check(compiled.has_value(), "a built format 4 subtable compiles");
  for (std::uint32_t cp : probe_points(input)) {
    if (cp <= 0xFFFF && !held(pairs, cp)) {
      fuzz::check(answers(*compiled, cp, 0), "format 4 answers only its pairs");
    }
  }
  for (const auto& [cp, glyph] : pairs) {
    if (cp > 0xFFFF) break;
    fuzz::check(answers(*compiled, cp, glyph), "format 4 answers every BMP pair");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Input input = fuzz::as_input(data, size);
  check_carry_over(input);
  check_pairs(input);
  return 0;
}
