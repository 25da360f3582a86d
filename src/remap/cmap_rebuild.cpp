#include "remap/cmap_rebuild.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

namespace vemo {
namespace {

using sfnt::CmapPair;

bool by_code_point(const CmapPair& a, const CmapPair& b) {
  return a.first < b.first;
}

// Big-endian reads; the callers have checked the bounds.
std::uint32_t be16(sfnt::Bytes data, std::uint64_t at) {
  return (std::uint32_t(data[at]) << 8) | data[at + 1];
}
std::uint32_t be32(sfnt::Bytes data, std::uint64_t at) {
  return (std::uint32_t(data[at]) << 24) | (std::uint32_t(data[at + 1]) << 16) |
         (std::uint32_t(data[at + 2]) << 8) | data[at + 3];
}

constexpr std::uint32_t kLastScalar = 0x10FFFF;

// The answers gathered so far: one bit per code point that an earlier subtable (or the
// surrogate gap, which is never asked) has settled, and the pairs found. An answer past the
// glyph count settles nothing, so a later subtable may still answer.
class Answers {
 public:
  explicit Answers(std::optional<std::uint32_t> glyph_count)
      : glyph_count_(glyph_count), settled_((kLastScalar >> 6) + 1, 0) {
    for (std::uint32_t w = 0xD800 >> 6; w <= 0xDFFF >> 6; ++w) settled_[w] = ~std::uint64_t(0);
  }

  // Asks `answer(cp)` (an optional glyph) for every code point in [first, last] not settled yet.
  template <class Answer>
  void offer(std::uint64_t first, std::uint64_t last, Answer&& answer) {
    last = std::min<std::uint64_t>(last, kLastScalar);
    for (std::uint64_t cp = first; cp <= last;) {
      // Settled runs are skipped a word at a time.
      const int run = std::countr_one(settled_[cp >> 6] >> (cp & 63));
      if (run != 0) {
        cp += std::uint64_t(run);
        continue;
      }
      if (const std::optional<std::uint32_t> glyph = answer(std::uint32_t(cp));
          glyph && sfnt::within_glyph_count(*glyph, glyph_count_)) {
        settled_[cp >> 6] |= std::uint64_t(1) << (cp & 63);
        pairs_.emplace_back(std::uint32_t(cp), *glyph);
      }
      ++cp;
    }
  }

  std::vector<CmapPair> take_sorted() {
    // Usually already ascending: one subtable answers most code points, in order.
    if (!std::is_sorted(pairs_.begin(), pairs_.end(), by_code_point)) {
      std::sort(pairs_.begin(), pairs_.end(), by_code_point);
    }
    return std::move(pairs_);
  }

 private:
  std::optional<std::uint32_t> glyph_count_;
  std::vector<std::uint64_t> settled_;
  std::vector<CmapPair> pairs_;
};

// The lookups of formats 4, 12 and 13 binary-search their end codes for the first one not below
// the code point. Between two neighbouring distinct end codes every comparison of that search
// comes out the same, so one search per interval (lo, end] settles the whole interval, even for
// unsorted or repeated end codes. Calls visit(lo + 1, end, index) for each interval whose search
// finds an index.
template <class EndAt, class Visit>
void for_each_search_interval(std::uint64_t count, EndAt end_at, Visit visit) {
  if (count == 0) return;
  std::vector<std::uint32_t> ends(count);
  bool ascending = true;
  for (std::uint64_t i = 0; i < count; ++i) {
    ends[i] = end_at(i);
    ascending = ascending && (i == 0 || ends[i - 1] < ends[i]);
  }
  if (ascending) {
    // The search in (ends[i - 1], ends[i]] finds i.
    for (std::uint64_t i = 0; i < count; ++i) {
      visit(i == 0 ? 0 : std::uint64_t(ends[i - 1]) + 1, ends[i], i);
    }
    return;
  }
  const auto search = [&](std::uint32_t cp) {
    std::uint64_t lo = 0;
    std::uint64_t hi = count;
    while (lo < hi) {
      const std::uint64_t mid = lo + (hi - lo) / 2;
      if (ends[mid] < cp) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  };
  std::vector<std::uint32_t> distinct = ends;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::uint64_t first = 0;
  for (const std::uint32_t end : distinct) {
    const std::uint64_t index = search(end);
    if (index != count) visit(first, end, index);
    first = std::uint64_t(end) + 1;
  }
}

// The first of the u16 entries [from, to) that is not 0, or `to`.
std::uint64_t first_nonzero_entry(const std::uint8_t* entries, std::uint64_t from,
                                  std::uint64_t to) {
  std::uint64_t at = 2 * from;
  const std::uint64_t end = 2 * to;
  for (std::uint64_t word = 0; at + 8 <= end; at += 8) {
    std::memcpy(&word, entries + at, 8);
    if (word != 0) break;
  }
  while (at < end && entries[at] == 0) ++at;
  return at < end ? at / 2 : to;
}

void walk_format4(sfnt::Bytes cmap, std::uint64_t sub, Answers& answers) {
  const auto [seg_count, end_codes, start_codes, id_deltas, id_range_offsets, glyph_array] =
      sfnt::format4_arrays(cmap, sub);
  if (glyph_array > cmap.size()) return;
  const std::uint64_t array_len = (cmap.size() - glyph_array) / 2;

  const auto end_at = [&](std::uint64_t i) { return be16(cmap, end_codes + 2 * i); };
  for_each_search_interval(
      seg_count, end_at, [&](std::uint64_t lo, std::uint64_t hi, std::uint64_t index) {
        const std::uint32_t start = be16(cmap, start_codes + 2 * index);
        const std::uint32_t delta = be16(cmap, id_deltas + 2 * index);
        const std::uint32_t range_offset = be16(cmap, id_range_offsets + 2 * index);
        if (range_offset == 0) {
          answers.offer(std::max<std::uint64_t>(lo, start), hi, [&](std::uint32_t cp) {
            return std::optional<std::uint32_t>((cp + delta) & 0xFFFFu);
          });
          return;
        }
        // The lookup reads entry base + cp, entry 0 for a negative position, none past the array.
        const std::int64_t base =
            std::int64_t(range_offset / 2) - std::int64_t(seg_count - index) - std::int64_t(start);
        const std::int64_t first = std::max<std::int64_t>(std::int64_t(lo), start);
        const std::int64_t last = std::int64_t(hi);
        const auto glyph_of = [delta](std::uint32_t entry) {
          return [glyph = (entry + delta) & 0xFFFFu](std::uint32_t) {
            return std::optional<std::uint32_t>(glyph);
          };
        };
        // An entry of 0 is "no glyph here", unlike a delta that lands on 0.
        if (const std::int64_t clamped_last = std::min(last, -base - 1);
            first <= clamped_last && array_len > 0) {
          if (const std::uint32_t entry = be16(cmap, glyph_array); entry != 0) {
            answers.offer(std::uint64_t(first), std::uint64_t(clamped_last), glyph_of(entry));
          }
        }
        // The other code points read consecutive entries; runs of zeros are skipped unasked.
        const std::int64_t linear_last = std::min(last, std::int64_t(array_len) - 1 - base);
        const std::uint8_t* entries = cmap.data() + glyph_array;
        for (std::int64_t cp = std::max(first, -base); cp <= linear_last; ++cp) {
          const std::uint64_t end = std::uint64_t(base + linear_last) + 1;
          const std::uint64_t found = first_nonzero_entry(entries, std::uint64_t(base + cp), end);
          if (found == end) break;
          cp = std::int64_t(found) - base;
          answers.offer(std::uint64_t(cp), std::uint64_t(cp),
                        glyph_of(be16(cmap, glyph_array + 2 * found)));
        }
      });
}

// Formats 6 and 10: a dense array of u16 glyph ids from first to first + count.
void walk_trimmed(sfnt::Bytes cmap, std::uint64_t array, std::uint64_t first, std::uint64_t count,
                  Answers& answers) {
  if (count == 0 || array + 2 * count > cmap.size()) return;
  answers.offer(first, first + count - 1, [&](std::uint32_t cp) {
    return std::optional<std::uint32_t>(be16(cmap, array + 2 * (cp - first)));
  });
}

// Formats 12 and 13: sequential groups.
void walk_groups(sfnt::Bytes cmap, std::uint64_t sub, bool constant, Answers& answers) {
  const std::uint64_t count = be32(cmap, sub + 12);
  const std::uint64_t groups = sub + 16;
  if (groups + 12 * count > cmap.size()) return;
  const auto end_at = [&](std::uint64_t i) { return be32(cmap, groups + 12 * i + 4); };
  for_each_search_interval(
      count, end_at, [&](std::uint64_t lo, std::uint64_t hi, std::uint64_t index) {
        const std::uint64_t group = groups + 12 * index;
        const std::uint32_t start = be32(cmap, group);
        const std::uint32_t glyph = be32(cmap, group + 8);
        answers.offer(std::max<std::uint64_t>(lo, start), hi, [&](std::uint32_t cp) {
          return std::optional<std::uint32_t>(constant ? glyph : glyph + (cp - start));
        });
      });
}

void walk_subtable(sfnt::Bytes cmap, std::uint64_t sub, Answers& answers) {
  const auto format = sfnt::answering_format(cmap, sub);
  if (!format) return;
  switch (*format) {
    case 0:
      answers.offer(0, 255, [&](std::uint32_t cp) {
        return std::optional<std::uint32_t>(cmap[sub + 6 + cp]);
      });
      return;
    case 4:
      walk_format4(cmap, sub, answers);
      return;
    case 6:
      walk_trimmed(cmap, sub + 10, be16(cmap, sub + 6), be16(cmap, sub + 8), answers);
      return;
    case 10:
      walk_trimmed(cmap, sub + 20, be32(cmap, sub + 12), be32(cmap, sub + 16), answers);
      return;
    default:  // 12 and 13
      walk_groups(cmap, sub, *format == 13, answers);
      return;
  }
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

std::vector<CmapPair> cmap_answers(sfnt::Bytes cmap, std::optional<std::uint32_t> glyph_count) {
  Answers answers(glyph_count);
  // Subtables in record order: a code point keeps the answer of the first that gives one.
  for (const std::uint32_t offset : sfnt::cmap_subtable_offsets(cmap)) {
    walk_subtable(cmap, offset, answers);
  }
  return answers.take_sorted();
}

CmapIndex::CmapIndex(sfnt::Bytes cmap, std::optional<std::uint32_t> glyph_count)
    : cmap_(cmap), glyph_count_(glyph_count) {
  // Up to this many records the direct walk is cheaper than collecting every answer.
  constexpr std::uint32_t kDirectRecords = 64;
  if (cmap.size() >= 4 && ((std::uint32_t(cmap[2]) << 8) | cmap[3]) > kDirectRecords) {
    answers_ = cmap_answers(cmap, glyph_count);
  }
}

std::optional<std::uint32_t> CmapIndex::lookup(std::uint32_t code_point) const {
  // The answers hold scalar values only; anything else is asked directly.
  const bool scalar = code_point <= 0x10FFFF && (code_point < 0xD800 || code_point > 0xDFFF);
  if (!answers_ || !scalar) return sfnt::cmap_lookup(cmap_, code_point, glyph_count_);
  const auto it = std::lower_bound(
      answers_->begin(), answers_->end(), code_point,
      [](const sfnt::CmapPair& pair, std::uint32_t cp) { return pair.first < cp; });
  if (it == answers_->end() || it->first != code_point) return std::nullopt;
  return it->second;
}

bool encoding_record_order(const sfnt::EncodingRecord& a, const sfnt::EncodingRecord& b) {
  if (a.platformID != b.platformID) return a.platformID < b.platformID;
  return a.encodingID < b.encodingID;
}

Result<CmapRebuild> rebuild_cmap(
    sfnt::Bytes input_cmap, const std::map<std::uint32_t, std::uint32_t>& donor_additions,
    std::span<const std::pair<std::uint32_t, std::uint32_t>> assignments,
    std::optional<std::uint32_t> glyph_count) {
  std::vector<CmapPair> working = cmap_answers(input_cmap, glyph_count);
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
