/*
 * Turns the main font, optional donor fonts and a codepoint mapping into verified output font
 * bytes and a report of what changed. `build_font` first checks the face name, then opens the main
 * font and collects the mapping sources that the font cannot supply. It runs a donor merge only
 * when there are both donors and missing sources. Each entry then resolves to a glyph, from the
 * main cmap or from the merge. The cmap, name and OS/2 tables are rebuilt; merged glyph tables
 * replace the main ones; the remaining tables are copied unchanged. The assembled file is verified
 * before it is returned.
 */
#include "pipeline/build.h"

#include <map>
#include <optional>
#include <utility>

#include "donor/merge.h"
#include "remap/analysis.h"
#include "remap/cmap_rebuild.h"
#include "remap/face_name.h"
#include "remap/name_table.h"
#include "remap/os2.h"
#include "remap/verify.h"
#include "sfnt/assemble.h"
#include "sfnt/tables.h"

namespace vemo {
namespace {

using sfnt::make_tag;

// Tables indexed per glyph. After a merge, every record with one of these tags is dropped, whether
// or not the merge listed it.
const std::set<sfnt::Tag> kGlyphDependentTags = {
    make_tag("vhea"), make_tag("vmtx"), make_tag("hdmx"), make_tag("LTSH"), make_tag("sbix")};

// Splits the mapping; each entry lands in exactly one of the two lists, in mapping order.
struct Resolution {
  std::vector<ResolvedEntry> resolved;
  std::vector<MappingEntry> unresolved;
};

// Tries the main font's cmap first and the donor fills only after it. For example, if the main
// cmap gives glyph 0 for a source and the merge filled it with glyph 812, the entry resolves to
// 812.
Resolution resolve_entries(const OpenedFont& font, const std::vector<MappingEntry>& mapping,
                           const DonorMerge* merge) {
  Resolution out;
  out.resolved.reserve(mapping.size());
  const CmapIndex index(font.cmap, font.glyph_count);
  for (const MappingEntry& entry : mapping) {
    const auto glyph = index.lookup(entry.source);
    // Glyph 0 is .notdef, so a source that maps there counts as missing.
    if (glyph && *glyph != 0) {
      out.resolved.push_back({entry, *glyph});
      continue;
    }
    if (merge != nullptr) {
      if (auto it = merge->filled.find(entry.source); it != merge->filled.end()) {
        out.resolved.push_back({entry, it->second});
        continue;
      }
    }
    out.unresolved.push_back(entry);
  }
  return out;
}

// Only the first kMaxExamples entries become examples, but the message and the listing get the
// full count.
ToolError missing_glyphs_error(const std::vector<MappingEntry>& unresolved) {
  std::vector<std::string> examples;
  for (std::size_t i = 0; i < unresolved.size() && i < kMaxExamples; ++i) {
    examples.push_back(example_text(unresolved[i]));
  }
  return error_from_string(entry_listing("input font is missing " +
                                             std::to_string(unresolved.size()) +
                                             " required source glyphs; no output was written.",
                                         examples, unresolved.size()));
}

}  // namespace

ToolError table_bounds_error(sfnt::Tag tag) {
  return error_from_string("table " + sfnt::tag_text(tag) + " is out of bounds");
}

ToolError cmap_compile_error(const ToolError& writer_error) {
  return error_from_string("cannot compile cmap table: " + writer_error.message);
}

std::vector<std::string> removed_table_names(const std::set<sfnt::Tag>& tags) {
  std::vector<std::string> names;
  names.reserve(tags.size());
  for (sfnt::Tag tag : tags) names.push_back(sfnt::tag_text(tag));
  return names;
}

Result<BuildOutput> build_font(std::span<const std::uint8_t> font,
                               std::span<const DonorView> donors,
                               const std::vector<MappingEntry>& mapping,
                               const BuildOptions& options) {
  // The face name is checked before the font is looked at.
  if (auto valid = validate_face_name(options.face_name); !valid) {
    return std::unexpected(valid.error());
  }
  auto main = open_main_font(font);
  if (!main) return std::unexpected(std::move(main.error()));
  const sfnt::Font& opened = main->font;
  const sfnt::Bytes cmap = main->cmap;

  // Decides whether a merge is needed; an empty set skips the donors entirely.
  const std::set<std::uint32_t> missing = missing_sources(*main, mapping);
  std::optional<DonorMerge> merge;
  if (!donors.empty() && !missing.empty()) {
    auto merged = merge_donors(font, donors, missing);
    if (!merged) return std::unexpected(merged.error());
    merge = std::move(*merged);
  }

  Resolution resolution = resolve_entries(*main, mapping, merge ? &*merge : nullptr);
  // With allow_missing, unresolved entries are only counted in report.missing_source.
  if (!options.allow_missing && !resolution.unresolved.empty()) {
    return std::unexpected(missing_glyphs_error(resolution.unresolved));
  }

  // Pairs of target codepoint and the glyph it should show.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> assignments;
  assignments.reserve(resolution.resolved.size());
  for (const ResolvedEntry& r : resolution.resolved) {
    assignments.emplace_back(r.entry.target, r.source_glyph);
  }
  // Static, so rebuild_cmap has a map to refer to when no merge ran.
  static const std::map<std::uint32_t, std::uint32_t> kNoAdditions;
  auto new_cmap =
      rebuild_cmap(cmap, merge ? merge->filled : kNoAdditions, assignments, main->glyph_count);
  if (!new_cmap) return std::unexpected(new_cmap.error());

  const auto name = sfnt::table_data(opened, make_tag("name"));
  if (!name) return fail_str("font has no name table");
  auto new_name = rebuild_name_table(*name, options.face_name);
  if (!new_name) return std::unexpected(new_name.error());

  const auto os2 = sfnt::table_data(opened, make_tag("OS/2"));
  if (!os2) return fail_str("font has no OS/2 table");
  auto new_os2 = set_shift_jis_bit(*os2);
  if (!new_os2) return std::unexpected(new_os2.error());

  BuildReport report;
  sfnt::FontAssembler assembler;
  // Failures from the cmap writer are reworded as a compile error.
  if (auto added = sfnt::assembler_add_compiled_table(assembler, new_cmap->cmap); !added) {
    return std::unexpected(cmap_compile_error(added.error()));
  }
  sfnt::assembler_add_raw_table(assembler, make_tag("name"), std::move(new_name->table));
  sfnt::assembler_add_raw_table(assembler, make_tag("OS/2"), std::move(new_os2->table));
  // Tags already placed in the assembler; the copy loop below skips them.
  std::set<sfnt::Tag> handled = {make_tag("cmap"), make_tag("name"), make_tag("OS/2")};
  std::set<sfnt::Tag> dropped;
  // If the records cannot be listed, no other table of the main font is copied.
  const std::vector<sfnt::TableRecord> records =
      sfnt::list_table_records(opened).value_or(std::vector<sfnt::TableRecord>{});
  // With a merge, glyf, loca, head, hhea, hmtx and maxp come from the merge and are marked
  // handled, so the main font's versions are not copied.
  if (merge) {
    sfnt::assembler_add_borrowed_table(assembler, make_tag("glyf"), merge->glyf_main,
                                       std::move(merge->glyf));
    handled.insert(make_tag("glyf"));
    const std::pair<sfnt::Tag, std::vector<std::uint8_t>*> glyph_tables[] = {
        {make_tag("loca"), &merge->loca},
        {make_tag("head"), &merge->head},
        {make_tag("hhea"), &merge->hhea},
        {make_tag("hmtx"), &merge->hmtx},
        {make_tag("maxp"), &merge->maxp}};
    for (const auto& [tag, data] : glyph_tables) {
      sfnt::assembler_add_raw_table(assembler, tag, std::move(*data));
      handled.insert(tag);
    }
    // A post table is present only when the merge produced one.
    if (merge->post) {
      sfnt::assembler_add_raw_table(assembler, make_tag("post"), std::move(*merge->post));
      handled.insert(make_tag("post"));
      report.post_converted_to_v3 = true;
    }
    dropped = merge->removed_tables;
    // The merge lists only the tables it can read; one whose record points outside the file is
    // just as stale after the merge, so it is dropped (and reported) instead of failing the copy.
    for (const sfnt::TableRecord& record : records) {
      if (kGlyphDependentTags.contains(record.tag)) dropped.insert(record.tag);
    }
  }
  // Every other table is borrowed unchanged. DSIG is left out because its signature covered the
  // original tables.
  for (const sfnt::TableRecord& record : records) {
    if (handled.contains(record.tag) || dropped.contains(record.tag)) continue;
    if (record.tag == make_tag("DSIG")) {
      report.dsig_removed = true;
      continue;
    }
    // A tag listed twice is fetched twice; both fetches give its first record's bytes.
    const auto data = sfnt::table_data(opened, record.tag);
    // An out-of-bounds record fails the whole build here, unlike the glyph-dependent tables
    // dropped above.
    if (!data) return std::unexpected(table_bounds_error(record.tag));
    sfnt::assembler_add_borrowed_table(assembler, record.tag, *data);
  }
  auto file = sfnt::assemble_font_file(assembler);
  if (!file) return std::unexpected(file.error());

  // Checks the assembled bytes against the resolved entries and the face name; any failure means
  // no output is returned.
  if (auto verified = verify_generated_font(*file, resolution.resolved, options.face_name);
      !verified) {
    return std::unexpected(verified.error());
  }

  // mapping_applied plus missing_source always equals mapping_entries. For example, 100 entries
  // with 97 resolved give 3 missing.
  report.mapping_entries = mapping.size();
  report.mapping_applied = resolution.resolved.size();
  report.cmap_changed = new_cmap->cmap_changed;
  report.cmap_already_mapped = new_cmap->cmap_already_mapped;
  report.missing_source = resolution.unresolved.size();
  // Counts every donor passed in; the donor_* counts below stay 0 when no merge ran.
  report.donor_fonts = donors.size();
  if (merge) {
    report.donor_fonts_used = merge->fonts_used;
    report.donor_mappings_filled = merge->mappings_filled;
    report.donor_glyphs_added = merge->glyphs_added;
    report.donor_scaled_fonts = merge->scaled_fonts;
    report.donor_hints_stripped = merge->hints_stripped;
  }
  // The set yields the tags in ascending order.
  report.glyph_dependent_tables_removed = removed_table_names(dropped);
  report.name_records_updated = new_name->records_updated;
  report.name_records_added = new_name->records_added;
  report.os2_shift_jis_bit_added = new_os2->bit_added;
  report.input_bytes = font.size();
  report.output_bytes = file->size();
  return BuildOutput{std::move(*file), std::move(report)};
}

}  // namespace vemo
