/*
 * Reopens the assembled font bytes and checks them in a fixed order: cmap lookups for every entry,
 * glyph table consistency when a glyf table exists, the Windows family name, and the Shift-JIS
 * code page bit. verify_generated_font returns the first failure it meets, so later checks are not
 * reported until the earlier ones pass.
 */
#include "remap/verify.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>

#include "base/text.h"
#include "remap/analysis.h"
#include "remap/os2.h"
#include "sfnt/tables.h"

namespace vemo {
namespace {

// Formats a lookup result as "Some(n)" or "None" for the error messages.
std::string found_text(std::optional<std::uint32_t> glyph) {
  return glyph ? "Some(" + std::to_string(*glyph) + ")" : std::string("None");
}

// The source and the target code point must both map to source_glyph, so each remapped character
// shares the glyph its source shows.
Result<void> check_mapping(const OpenedFont& font, std::span<const ResolvedEntry> entries) {
  for (const ResolvedEntry& resolved : entries) {
    const std::uint32_t expected = resolved.source_glyph;
    const auto source = sfnt::cmap_lookup(font.cmap, resolved.entry.source, font.glyph_count);
    if (source != expected) {
      return fail_string("generated source verification failed for " +
                         example_text(resolved.entry) + ": expected gid " +
                         std::to_string(expected) + ", got " + found_text(source));
    }
    const auto target = sfnt::cmap_lookup(font.cmap, resolved.entry.target, font.glyph_count);
    if (target != expected) {
      return fail_string("generated mapping verification failed for " +
                         example_text(resolved.entry) + ": expected gid " +
                         std::to_string(expected) + ", got " + found_text(target));
    }
  }
  return {};
}

Result<void> check_glyph_tables(const sfnt::Font& font, sfnt::Bytes glyf,
                                std::span<const ResolvedEntry> entries) {
  auto maxp = sfnt::read_maxp(font);
  if (!maxp) return std::unexpected(generated_maxp_error(maxp.error()));
  const std::uint16_t num_glyphs = sfnt::maxp_num_glyphs(*maxp);

  auto loca = sfnt::read_loca(font);
  if (!loca) return std::unexpected(generated_loca_error(loca.error()));
  auto hmtx = sfnt::read_hmtx(font);
  if (!hmtx) return std::unexpected(generated_hmtx_error(hmtx.error()));

  const std::size_t loca_entries = loca->size();
  // loca holds one more offset than there are glyphs, so 101 entries describe 100 glyphs; an empty
  // loca counts as zero glyphs.
  const std::size_t loca_glyphs = loca_entries == 0 ? 0 : loca_entries - 1;
  if (loca_glyphs < num_glyphs || !sfnt::loca_is_ascending(*loca)) {
    return fail_str("generated loca count/order does not match maxp.numGlyphs");
  }

  // Coverage is long metrics plus the trailing side bearings; for example, 50 long metrics and 30
  // bearings cover 80 glyphs.
  const std::size_t coverage = hmtx->long_metric_count() + hmtx->side_bearing_count();
  if (coverage < num_glyphs) {
    return fail_string("generated hmtx covers " + std::to_string(coverage) +
                       " glyphs, but maxp declares " + std::to_string(num_glyphs));
  }

  // Each distinct glyph is located once, however many entries share it.
  std::unordered_set<std::uint32_t> checked;
  for (const ResolvedEntry& resolved : entries) {
    const std::uint32_t glyph = resolved.source_glyph;
    if (!checked.insert(glyph).second) continue;
    // The glyph must be below numGlyphs before loca_glyph is asked to resolve its byte range
    // inside glyf.
    if (glyph >= num_glyphs) {
      return fail_string("generated cmap references gid " + std::to_string(glyph) +
                         " beyond numGlyphs=" + std::to_string(num_glyphs));
    }
    auto data = sfnt::loca_glyph(*loca, glyph, glyf);
    if (!data) return std::unexpected(generated_glyph_error(glyph, data.error()));
  }
  return {};
}

Result<void> check_family_name(const sfnt::Font& font, std::string_view face_name) {
  const auto name = sfnt::table_data(font, sfnt::make_tag("name"));
  if (!name) return fail_str("generated font has no name table");
  auto table = parse_name_table(*name);
  if (!table) return std::unexpected(table.error());
  // The face name is compared as UTF-16BE bytes, the same encoding rebuild_name_table writes into
  // platform 3 records.
  if (!has_windows_family_name(table->records, utf16be(face_name))) {
    return fail_string("generated font does not contain Windows family face_name " +
                       quoted_text(face_name));
  }
  return {};
}

Result<void> check_code_page(const sfnt::Font& font) {
  const auto os2 = sfnt::table_data(font, sfnt::make_tag("OS/2"));
  if (!os2) return fail_str("generated font has no OS/2 table");
  if (os2->size() < kCodePageRange1End) {
    return fail_str("generated OS/2 table has no ulCodePageRange1");
  }
  // Byte 79 holds bits 16 to 23 of the big-endian ulCodePageRange1 at offset 78, so mask 0x02
  // tests bit 17, the bit set_shift_jis_bit sets.
  if (((*os2)[79] & 0x02) == 0) {
    return fail_str("generated OS/2 table does not declare Shift-JIS support");
  }
  return {};
}

}  // namespace

ToolError generated_maxp_error(const sfnt::ReaderError& error) {
  return error_from_string("generated maxp cannot be parsed: " + error.text);
}

ToolError generated_loca_error(const sfnt::ReaderError& error) {
  return error_from_string("generated loca cannot be parsed: " + error.text);
}

ToolError generated_hmtx_error(const sfnt::ReaderError& error) {
  return error_from_string("generated hmtx cannot be parsed: " + error.text);
}

ToolError generated_glyph_error(std::uint32_t glyph_id, const sfnt::ReaderError& error) {
  return error_from_string("generated glyf entry " + std::to_string(glyph_id) +
                           " cannot be parsed: " + error.text);
}

bool has_windows_family_name(std::span<const NameRecord> records,
                             std::span<const std::uint8_t> family) {
  // The comparison is byte-exact, so a string of a different length never matches.
  for (const NameRecord& record : records) {
    if (record.platformID == 3 && record.nameID == 1 &&
        std::equal(record.string.begin(), record.string.end(), family.begin(), family.end())) {
      return true;
    }
  }
  return false;
}

Result<void> verify_generated_font(std::span<const std::uint8_t> font,
                                   std::span<const ResolvedEntry> entries,
                                   std::string_view face_name) {
  const auto opened = open_generated_font(font);
  if (!opened) return std::unexpected(opened.error());

  if (auto mapped = check_mapping(*opened, entries); !mapped) return mapped;
  // CFF-flavoured fonts have no glyf table, so the loca and hmtx checks run only for TrueType
  // outlines.
  if (const auto glyf = sfnt::table_data(opened->font, sfnt::make_tag("glyf"))) {
    if (auto glyphs = check_glyph_tables(opened->font, *glyf, entries); !glyphs) return glyphs;
  }
  if (auto named = check_family_name(opened->font, face_name); !named) return named;
  return check_code_page(opened->font);
}

}  // namespace vemo
