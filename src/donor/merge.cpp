/*
 * Checks the main font and each donor, copies into the main font the donor glyphs that its cmap
 * gives for the requested missing code points, and builds the merged glyf, loca, head, hhea, hmtx,
 * maxp and post data. merge_donors calls main_state once to load the main font's loca offsets,
 * metrics and table copies into a MergeState. It then calls merge_one_donor for each donor in
 * turn, and every call appends to that same state. Each copied code point is removed from the
 * remaining set, so a later donor never replaces a mapping made by an earlier one. After the
 * donors, the glyph count, bounds, hhea extremes and loca format are written into the copied
 * tables.
 */
#include "donor/merge.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "donor/glyph_copy.h"
#include "donor/message.h"
#include "donor/metrics.h"
#include "platform/platform.h"
#include "remap/cmap_rebuild.h"
#include "sfnt/tables.h"

namespace vemo {

namespace {

using sfnt::make_tag;
using sfnt::Tag;

// Tables whose presence makes a font variable; main_state and merge_one_donor reject such fonts.
constexpr std::array<Tag, 7> kVariationTags = {make_tag("fvar"), make_tag("gvar"), make_tag("HVAR"),
                                               make_tag("VVAR"), make_tag("MVAR"), make_tag("avar"),
                                               make_tag("cvar")};
// Every one of these must be present. Later code dereferences table_data for glyf without a check
// because require_glyf_tables has already run.
constexpr std::array<Tag, 6> kGlyfTags = {make_tag("glyf"), make_tag("loca"), make_tag("head"),
                                          make_tag("hhea"), make_tag("hmtx"), make_tag("maxp")};
// Main-font tables that hold per-glyph data, which would not cover the added glyphs; merge_donors
// lists the ones present in removed_tables.
constexpr std::array<Tag, 5> kGlyphDependentTags = {
    make_tag("vhea"), make_tag("vmtx"), make_tag("hdmx"), make_tag("LTSH"), make_tag("sbix")};

// Keeps the order of `tags`, so error messages list the tables in the array's order.
std::vector<Tag> present_tables(const sfnt::Font& font, std::span<const Tag> tags) {
  std::vector<Tag> present;
  for (Tag tag : tags) {
    if (sfnt::table_data(font, tag)) present.push_back(tag);
  }
  return present;
}

std::vector<std::string> present_table_names(const sfnt::Font& font, std::span<const Tag> tags) {
  std::vector<std::string> names;
  for (Tag tag : present_tables(font, tags)) names.push_back(sfnt::tag_text(tag));
  return names;
}

// With fvar and gvar present, the message reads "... (tables: fvar, gvar); ...".
Result<void> refuse_variable_font(const sfnt::Font& font, std::string_view label) {
  const auto names = present_table_names(font, kVariationTags);
  if (names.empty()) return {};
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  return fail_string(concat(label, " is a variable font (tables: ", joined,
                            "); donor merge currently requires static TrueType fonts"));
}

// Reports only the first missing table, in kGlyfTags order.
Result<void> require_glyf_tables(const sfnt::Font& font, std::string_view label) {
  for (Tag tag : kGlyfTags) {
    if (!sfnt::table_data(font, tag)) {
      return fail_string(
          concat(label, " has no ", sfnt::tag_text(tag),
                 " table; donor merge currently supports TrueType glyf outlines only"));
    }
  }
  return {};
}

// Returns an owned copy so the merge can patch fields in place without touching the caller's font
// bytes.
Result<std::vector<std::uint8_t>> copy_table(const sfnt::Font& font, Tag tag,
                                             std::string_view label) {
  const auto data = sfnt::table_data(font, tag);
  if (!data) {
    return fail_string(concat(label, " table ", sfnt::tag_text(tag), " is missing"));
  }
  return std::vector<std::uint8_t>(data->begin(), data->end());
}

// The code points of `remaining` that the donor's cmap maps to a glyph other than 0.
std::vector<std::pair<std::uint32_t, std::uint32_t>> donor_cmap_pairs(
    const std::set<std::uint32_t>& remaining, sfnt::Bytes cmap, std::uint32_t num_glyphs) {
  // `remaining` is a std::set, so the pairs come out in ascending code point order, and glyphs are
  // copied in that order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  const CmapIndex index(cmap, num_glyphs);
  for (std::uint32_t cp : remaining) {
    const auto glyph = index.lookup(cp);
    // Glyph 0 is .notdef, so a code point that maps to it counts as unmapped and stays in
    // `remaining` for later donors.
    if (glyph && *glyph != 0) pairs.emplace_back(cp, *glyph);
  }
  return pairs;
}

// A loca of n entries serves numGlyphs glyphs when n - 1 >= numGlyphs and it never falls.
bool loca_serves(const sfnt::LocaView& loca, std::uint32_t num_glyphs) {
  const std::size_t n = loca.size();
  // An empty loca serves only zero glyphs. With n = 11 entries it serves up to 10 glyphs, provided
  // the offsets never decrease.
  const std::size_t glyphs = n == 0 ? 0 : n - 1;
  return glyphs >= num_glyphs && sfnt::loca_is_ascending(loca);
}

// These helpers wrap a reader error into a failure whose text names the font and the table that
// failed.
std::unexpected<ToolError> donor_parse_error(std::string_view label, const sfnt::ReaderError& e) {
  return fail_string(concat("cannot parse donor ", label, " as OpenType: ", e.text));
}
std::unexpected<ToolError> donor_cmap_error(std::string_view label, const sfnt::ReaderError& e) {
  return fail_string(concat("cannot parse donor ", label, " cmap: ", e.text));
}
std::unexpected<ToolError> donor_maxp_error(std::string_view label, const sfnt::ReaderError& e) {
  return fail_string(concat("cannot parse donor ", label, " maxp: ", e.text));
}
std::unexpected<ToolError> donor_head_error(std::string_view label, const sfnt::ReaderError& e) {
  return fail_string(concat("cannot parse donor ", label, " head: ", e.text));
}
std::unexpected<ToolError> donor_loca_error(std::string_view label, const sfnt::ReaderError& e) {
  return fail_string(concat("cannot parse donor ", label, " loca: ", e.text));
}
std::unexpected<ToolError> donor_hmtx_error(std::string_view label, const sfnt::ReaderError& e) {
  return fail_string(concat("cannot parse donor ", label, " hmtx: ", e.text));
}
std::unexpected<ToolError> main_head_error(const sfnt::ReaderError& e) {
  return fail_string("cannot parse main head table: " + e.text);
}
std::unexpected<ToolError> main_loca_error(const sfnt::ReaderError& e) {
  return fail_string("cannot parse main loca table: " + e.text);
}
// 65535 is the largest value the 16-bit maxp.numGlyphs can hold.
std::unexpected<ToolError> glyph_count_limit_error(std::size_t total) {
  return fail_string(
      concat("merged font would contain ", total, " glyphs; TrueType maxp supports at most 65535"));
}

// Validates the main font and fills the working record from it; `main_glyf` receives the main
// glyphs, which the merged glyf keeps in place rather than copying them.
Result<MergeState> main_state(const sfnt::Font& font, std::uint16_t& num_glyphs,
                              sfnt::Bytes& main_glyf) {
  // The variable-font check runs first, so its message wins over a missing-table message when both
  // apply.
  if (auto r = refuse_variable_font(font, "main font"); !r) return std::unexpected(r.error());
  if (auto r = require_glyf_tables(font, "main font"); !r) return std::unexpected(r.error());
  auto maxp = sfnt::read_maxp(font);
  if (!maxp) return fail_string("cannot parse main maxp table: " + maxp.error().text);
  num_glyphs = sfnt::maxp_num_glyphs(*maxp);
  auto head = sfnt::read_head(font);
  if (!head) return main_head_error(head.error());
  const std::uint16_t units_per_em = sfnt::head_units_per_em(*head);
  // Rejected here because this value is the main side of every donor's rescaling and is checked
  // only at this point.
  if (units_per_em == 0) return fail_str("main font has unitsPerEm=0");
  auto loca = sfnt::read_loca(font);
  if (!loca) return main_loca_error(loca.error());
  // This check is what lets the loop below read num_glyphs + 1 entries.
  if (!loca_serves(*loca, num_glyphs)) {
    return fail_str("main loca table is shorter than maxp.numGlyphs or is not ascending");
  }

  MergeState state;
  // The loop adds num_glyphs + 1 entries. This keeps the invariant that loca_offsets has one more
  // entry than metrics.
  state.loca_offsets.reserve(std::size_t(num_glyphs) + 1);
  const auto main_loca_entry = [&](std::size_t i) -> Result<std::uint32_t> {
    const auto entry = loca->at(i);
    if (!entry) return fail_string(concat("main loca entry ", i, " is missing"));
    return *entry;
  };
  for (std::size_t i = 0; i <= num_glyphs; ++i) {
    auto entry = main_loca_entry(i);
    if (!entry) return std::unexpected(std::move(entry.error()));
    state.loca_offsets.push_back(*entry);
  }
  const std::uint32_t terminal = state.loca_offsets.back();
  // glyf was proven present by require_glyf_tables above.
  const sfnt::Bytes glyf = *sfnt::table_data(font, make_tag("glyf"));
  if (glyf.size() < terminal) {
    return fail_string(
        concat("main loca terminal offset ", terminal, " exceeds glyf length ", glyf.size()));
  }
  // Bytes past the terminal offset belong to no glyph and are dropped. The span points into the
  // caller's main font buffer, so that buffer must outlive the result.
  main_glyf = glyf.first(terminal);
  state.glyf_base = terminal;

  // Gives one metric per main glyph in glyph id order, so metrics.size() equals num_glyphs before
  // any copy.
  auto metrics = main_metrics(font, num_glyphs);
  if (!metrics) return std::unexpected(std::move(metrics.error()));
  state.metrics = std::move(*metrics);

  auto head_copy = copy_table(font, make_tag("head"), "main head");
  if (!head_copy) return std::unexpected(std::move(head_copy.error()));
  auto hhea_copy = copy_table(font, make_tag("hhea"), "main hhea");
  if (!hhea_copy) return std::unexpected(std::move(hhea_copy.error()));
  auto maxp_copy = copy_table(font, make_tag("maxp"), "main maxp");
  if (!maxp_copy) return std::unexpected(std::move(maxp_copy.error()));
  // The head box starts from the main font's bounds. What is left here after the donors becomes
  // the merged head box.
  state.union_bbox = sfnt::head_bounds(*head);
  state.head = std::move(*head_copy);
  state.hhea = std::move(*hhea_copy);
  state.maxp = std::move(*maxp_copy);
  state.main_units_per_em = units_per_em;
  // These lengths cover the fields written later: head up to indexToLocFormat at offset 50, hhea
  // up to numberOfHMetrics at 34, maxp up to numGlyphs at 4.
  if (auto r = require_len(state.head.size(), 52, "main head"); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = require_len(state.hhea.size(), 36, "main hhea"); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = require_len(state.maxp.size(), 6, "main maxp"); !r) {
    return std::unexpected(r.error());
  }

  // Checked after every other test of the main font, whose messages come first. Without glyph
  // 0 the first copied glyph would become .notdef, which no mapping may show.
  if (num_glyphs == 0) return fail_str("main font has no glyphs (maxp.numGlyphs=0)");

  // Copied glyphs have even lengths, so an even start keeps every later offset even. The pad
  // byte goes to the last non-empty main glyph: trailing empty glyphs stay empty.
  if (terminal % 2 != 0) {
    // Example: a terminal of 1001 with loca ending 990, 1001, 1001. The pad byte makes that 990,
    // 1002, 1002, so the glyph spanning 990..1001 gains the byte and the trailing empty glyph
    // stays empty.
    state.glyf.push_back(0);
    const auto padded = terminal + 1;
    for (auto it = state.loca_offsets.rbegin(); it != state.loca_offsets.rend() && *it == terminal;
         ++it) {
      *it = padded;
    }
  }
  return state;
}

struct DonorMergeCounters {
  std::uint64_t fonts_used = 0;
  std::uint64_t scaled_fonts = 0;
};

// Validates one donor, copies the glyphs it supplies for `remaining` and merges its limits.
Result<void> merge_one_donor(const DonorView& donor, MergeState& state,
                             std::set<std::uint32_t>& remaining,
                             std::map<std::uint32_t, std::uint32_t>& filled,
                             DonorMergeCounters& counters) {
  // Any validation failure below fails the whole merge, even for a donor that would supply no
  // glyph.
  const std::string_view label = donor.label;
  auto font = sfnt::open_font(donor.data);
  if (!font) return donor_parse_error(label, font.error());
  if (auto r = refuse_variable_font(*font, label); !r) return r;
  if (auto r = require_glyf_tables(*font, label); !r) return r;
  auto cmap = sfnt::read_cmap(*font);
  if (!cmap) return donor_cmap_error(label, cmap.error());
  auto maxp = sfnt::read_maxp(*font);
  if (!maxp) return donor_maxp_error(label, maxp.error());
  const std::uint16_t num_glyphs = sfnt::maxp_num_glyphs(*maxp);
  auto head = sfnt::read_head(*font);
  if (!head) return donor_head_error(label, head.error());
  const std::uint16_t units_per_em = sfnt::head_units_per_em(*head);
  if (units_per_em == 0) return fail_string(concat("donor ", label, " has unitsPerEm=0"));
  auto loca = sfnt::read_loca(*font);
  if (!loca) return donor_loca_error(label, loca.error());
  const sfnt::Bytes glyf = *sfnt::table_data(*font, make_tag("glyf"));
  auto hmtx = sfnt::read_hmtx(*font);
  if (!hmtx) return donor_hmtx_error(label, hmtx.error());
  if (!loca_serves(*loca, num_glyphs)) {
    return fail_string(
        concat("donor ", label, " loca table is shorter than maxp.numGlyphs or is not ascending"));
  }

  // A donor with nothing to give returns before the maxp limits are merged and before it is
  // counted in fonts_used.
  const auto pairs = donor_cmap_pairs(remaining, *cmap, num_glyphs);
  if (pairs.empty()) return {};

  const DonorGlyphs glyphs{label, *loca, glyf, *hmtx, num_glyphs, units_per_em};
  // Fresh per donor, because donor glyph ids mean something only within their own font. A
  // component shared by several code points of this donor is still copied only once.
  GlyphIdMap glyph_id_map;
  InProgress in_progress;
  for (const auto& [code_point, donor_glyph] : pairs) {
    auto new_id = copy_donor_glyph(glyphs, donor_glyph, state, glyph_id_map, in_progress);
    if (!new_id) return std::unexpected(std::move(new_id.error()));
    // Erasing the code point keeps later donors from filling it again, so the first donor in the
    // list that maps it wins.
    filled[code_point] = *new_id;
    remaining.erase(code_point);
  }
  // Raises the main maxp outline limits to cover this donor's glyphs.
  if (auto r = merge_maxp_limits(state.maxp, *font, label); !r) return r;
  ++counters.fonts_used;
  // Counts donors whose glyphs had to be rescaled to the main font's units per em.
  if (units_per_em != state.main_units_per_em) ++counters.scaled_fonts;
  return {};
}

}  // namespace

Result<DonorMerge> merge_donors(std::span<const std::uint8_t> main_font,
                                std::span<const DonorView> donors,
                                const std::set<std::uint32_t>& missing_sources) {
  auto font = sfnt::open_font(main_font);
  if (!font) return fail_string("cannot parse main OpenType font: " + font.error().text);
  std::uint16_t main_glyphs = 0;
  sfnt::Bytes main_glyf;
  // main_glyphs receives the main glyph count, which splits the metrics into main and added glyphs
  // below.
  auto state = main_state(*font, main_glyphs, main_glyf);
  if (!state) return std::unexpected(std::move(state.error()));
  // Room for the copies up front: capacity never touched costs no memory, while each growth
  // would copy the glyphs so far into fresh pages.
  std::size_t donor_glyf_bytes = 0;
  // A donor that fails to open adds nothing to the estimate. Its parse error surfaces only if
  // merge_one_donor reaches it.
  for (const DonorView& donor : donors) {
    if (const auto opened = sfnt::open_font(donor.data)) {
      donor_glyf_bytes +=
          sfnt::table_data(*opened, make_tag("glyf")).value_or(sfnt::Bytes{}).size();
    }
  }
  // The estimate counts each donor's whole glyf, so it is at least as large as anything copied
  // from it.
  platform::reserve_in_huge_pages(state->glyf, state->glyf.size() + donor_glyf_bytes);

  std::set<std::uint32_t> remaining = missing_sources;
  DonorMerge merge;
  DonorMergeCounters counters;
  for (const DonorView& donor : donors) {
    // Once every code point is filled, later donors are neither parsed nor validated.
    if (remaining.empty()) break;
    if (auto r = merge_one_donor(donor, *state, remaining, merge.filled, counters); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }

  const std::size_t total = state->metrics.size();
  // metrics gains one entry per new glyph, so the difference is the count of copied glyphs,
  // components included.
  merge.glyphs_added = total - main_glyphs;
  if (merge.glyphs_added == 0) {
    return fail_str("donor merge was requested, but no usable donor glyphs were copied");
  }
  // Checked before the std::uint16_t casts below, which would otherwise wrap.
  if (total > 65535) return glyph_count_limit_error(total);
  if (auto r = write_u16_field(state->maxp, 4, std::uint16_t(total), "maxp.numGlyphs"); !r) {
    return std::unexpected(r.error());
  }
  // numberOfHMetrics equals the glyph count because encode_hmtx writes a full advance and lsb pair
  // for every glyph.
  if (auto r = write_u16_field(state->hhea, 34, std::uint16_t(total), "hhea.numberOfHMetrics");
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = update_head_bbox(state->head, state->union_bbox); !r) {
    return std::unexpected(r.error());
  }
  // Only the added glyphs are passed, paired one to one with state->boxes. update_hhea rejects the
  // call if the two counts differ.
  const std::span<const GlyphMetric> added =
      std::span<const GlyphMetric>(state->metrics).subspan(main_glyphs);
  if (auto r = update_hhea(state->hhea, added, state->boxes); !r) {
    return std::unexpected(r.error());
  }
  auto loca = build_loca(state->loca_offsets);
  if (!loca) return std::unexpected(std::move(loca.error()));
  // Writes 1 for the long loca format and 0 for the short one, matching what build_loca chose.
  if (auto r = write_u16_field(state->head, 50, loca->long_format ? 1 : 0, "head.indexToLocFormat");
      !r) {
    return std::unexpected(r.error());
  }
  merge.hmtx = encode_hmtx(state->metrics);
  // When the main font has no post table, merge.post stays empty.
  if (const auto post = sfnt::table_data(*font, make_tag("post"))) {
    auto header = post_v3_header(*post);
    if (!header) return std::unexpected(std::move(header.error()));
    merge.post = std::move(*header);
  }
  for (Tag tag : present_tables(*font, kGlyphDependentTags)) merge.removed_tables.insert(tag);

  // remaining starts as a copy of missing_sources and only loses entries, so this difference is
  // the number of mappings filled.
  merge.mappings_filled = missing_sources.size() - remaining.size();
  merge.hints_stripped = state->hints_stripped;
  merge.fonts_used = counters.fonts_used;
  merge.scaled_fonts = counters.scaled_fonts;
  merge.glyf_main = main_glyf;
  merge.glyf = std::move(state->glyf);
  merge.loca = std::move(loca->bytes);
  merge.head = std::move(state->head);
  merge.hhea = std::move(state->hhea);
  merge.maxp = std::move(state->maxp);
  return merge;
}

}  // namespace vemo
