#include "lib/cmap_rebuild.h"

#include <algorithm>
#include <string>
#include <vector>

#include "lib/mapping.h"

namespace vemo {
namespace {

using sfnt::CmapPair;

bool by_code_point(const CmapPair& a, const CmapPair& b) {
  return a.first < b.first;
}

// Every scalar value the input cmap answers, ascending; glyph 0 answers are kept. Records that
// share a subtable are asked once, so a cmap of many records over one subtable stays fast.
std::vector<CmapPair> probe(sfnt::Bytes cmap) {
  std::vector<CmapPair> out;
  const std::vector<std::uint32_t> offsets = sfnt::cmap_subtable_offsets(cmap);
  for (std::uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp == 0xD800) cp = 0xE000;
    if (const auto glyph = sfnt::cmap_lookup_in(cmap, offsets, cp)) out.emplace_back(cp, *glyph);
  }
  return out;
}

// Sorted merge of two ascending lists; `overrides` wins where both hold a code point.
std::vector<CmapPair> merge_over(const std::vector<CmapPair>& base,
                                 const std::vector<CmapPair>& overrides) {
  std::vector<CmapPair> out;
  out.reserve(base.size() + overrides.size());
  auto b = base.begin();
  for (const CmapPair& o : overrides) {
    while (b != base.end() && b->first < o.first) out.push_back(*b++);
    if (b != base.end() && b->first == o.first) ++b;
    out.push_back(o);
  }
  out.insert(out.end(), b, base.end());
  return out;
}

bool is_format(const sfnt::EncodingRecord& r, std::uint16_t format) {
  return r.subtable && sfnt::subtable_format(*r.subtable) == format;
}

}  // namespace

bool encoding_record_order(const sfnt::EncodingRecord& a, const sfnt::EncodingRecord& b) {
  if (a.platformID != b.platformID) return a.platformID < b.platformID;
  return a.encodingID < b.encodingID;
}

Result<CmapRebuild> rebuild_cmap(
    sfnt::Bytes input_cmap, const std::map<std::uint32_t, std::uint32_t>& donor_additions,
    std::span<const std::pair<std::uint32_t, std::uint32_t>> assignments,
    std::optional<std::uint32_t> glyph_count) {
  // The working map is a sorted vector: the probe already yields ascending code points.
  std::vector<CmapPair> working = probe(input_cmap);
  // A damaged cmap can answer with glyph ids the font does not have; written out again they
  // would make a font that renderers and sanitizers reject (or, once donor glyphs are
  // appended, show the wrong glyph).
  if (glyph_count) {
    for (const auto& [code_point, glyph] : working) {
      if (glyph < *glyph_count) continue;
      return fail_string("cmap maps " + code_point_display(code_point) + " to glyph " +
                         std::to_string(glyph) + ", beyond the font's " +
                         std::to_string(*glyph_count) + " glyphs");
    }
  }
  if (!donor_additions.empty()) {
    working =
        merge_over(working, std::vector<CmapPair>(donor_additions.begin(), donor_additions.end()));
  }

  CmapRebuild result;
  std::map<std::uint32_t, std::uint32_t> inserted;  // targets the map did not hold
  for (const auto& [target, glyph] : assignments) {
    const auto it =
        std::lower_bound(working.begin(), working.end(), CmapPair{target, 0}, by_code_point);
    std::uint32_t* held = nullptr;
    if (it != working.end() && it->first == target) {
      held = &it->second;
    } else if (const auto pending = inserted.find(target); pending != inserted.end()) {
      held = &pending->second;
    }
    if (held != nullptr && *held == glyph) {
      ++result.cmap_already_mapped;
    } else {
      ++result.cmap_changed;
    }
    if (held != nullptr) {
      *held = glyph;
    } else {
      inserted.emplace(target, glyph);
    }
  }
  if (!inserted.empty()) {
    working = merge_over(working, std::vector<CmapPair>(inserted.begin(), inserted.end()));
  }

  auto format4 = sfnt::build_cmap_from_pairs(working);
  if (!format4) return std::unexpected(format4.error());
  if (!*format4) return fail_str("generated cmap has no BMP format 4 subtable");
  const sfnt::SubtableRef new_format4 = sfnt::make_subtable(std::move(**format4));
  const sfnt::SubtableRef new_format12 =
      sfnt::make_subtable(sfnt::build_format12_from_pairs(working));

  sfnt::EditableCmap cmap = sfnt::cmap_to_editable(input_cmap);
  bool format4_given = false;
  bool format12_given = false;
  for (sfnt::EncodingRecord& record : cmap.records) {
    const bool unicode = record.platformID == 0;
    if (is_format(record, 4) && (unicode || (record.platformID == 3 && record.encodingID == 1))) {
      sfnt::set_record_subtable(record, sfnt::clone_cmap_subtable(new_format4));
      format4_given = true;
    } else if (is_format(record, 12) &&
               (unicode || (record.platformID == 3 && record.encodingID == 10))) {
      sfnt::set_record_subtable(record, sfnt::clone_cmap_subtable(new_format12));
      format12_given = true;
    }
  }
  if (!format4_given) {
    cmap.records.push_back(sfnt::new_encoding_record(0, 3, sfnt::clone_cmap_subtable(new_format4)));
    cmap.records.push_back(sfnt::new_encoding_record(3, 1, sfnt::clone_cmap_subtable(new_format4)));
  }
  if (!format12_given && !working.empty() && working.back().first >= 0x10000) {
    cmap.records.push_back(
        sfnt::new_encoding_record(0, 4, sfnt::clone_cmap_subtable(new_format12)));
    cmap.records.push_back(
        sfnt::new_encoding_record(3, 10, sfnt::clone_cmap_subtable(new_format12)));
  }
  std::stable_sort(cmap.records.begin(), cmap.records.end(), encoding_record_order);
  result.cmap = std::move(cmap);
  return result;
}

}  // namespace vemo
