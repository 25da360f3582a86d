// The name table: parse, write back, and the rename that the build applies.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "remap/name_table.h"
#include "remap/verify.h"

using namespace vemo;

namespace {

// Records are compared pairwise in order, so a writer that reorders records or changes any id or
// string fails the round trip.
bool same_records(const NameTable& a, const NameTable& b) {
  if (a.format != b.format || a.lang_tags != b.lang_tags || a.records.size() != b.records.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.records.size(); ++i) {
    const NameRecord& x = a.records[i];
    const NameRecord& y = b.records[i];
    if (x.platformID != y.platformID || x.encodingID != y.encodingID ||
        x.languageID != y.languageID || x.nameID != y.nameID || x.string != y.string) {
      return false;
    }
  }
  return true;
}

std::vector<std::uint8_t> utf16be(std::u16string_view text) {
  std::vector<std::uint8_t> out;
  for (char16_t c : text) {
    out.push_back(static_cast<std::uint8_t>(c >> 8));
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Input input = fuzz::as_input(data, size);

  // A table that does not parse skips the round trip but still reaches the rename below, which
  // must then refuse it.
  const auto parsed = parse_name_table(input);
  if (parsed) {
    const auto written = write_name_table(*parsed);
    if (written) {
      const auto reparsed = parse_name_table(*written);
      fuzz::check(reparsed.has_value(), "a written name table parses");
      fuzz::check(same_records(*parsed, *reparsed), "writing keeps every record and tag");
    }
  }

  // One ASCII and one non-ASCII face name, as the build would give them.
  const std::pair<std::string_view, std::u16string_view> faces[] = {
      {"Fuzz Gothic", u"Fuzz Gothic"}, {"\xE3\x83\x95\xE3\x82\xA1 P", u"\u30D5\u30A1 P"}};
  for (const auto& [face, face16] : faces) {
    const auto rebuilt = rebuild_name_table(input, face);
    // The comparison is between bools, so it fails only when the rename succeeds on input that
    // parse_name_table refused.
    fuzz::check(rebuilt.has_value() <= parsed.has_value(), "a rename needs a table that parses");
    if (!rebuilt) continue;
    const auto reparsed = parse_name_table(rebuilt->table);
    fuzz::check(reparsed.has_value(), "a renamed name table parses");
    fuzz::check(has_windows_family_name(reparsed->records, utf16be(face16)),
                "the renamed table holds the Windows family name");
    // parsed is known to hold a value here because of the check above. The record count may grow
    // only by records_added, so no record is dropped.
    fuzz::check(reparsed->records.size() == parsed->records.size() + rebuilt->records_added,
                "the rename only adds the counted records");
  }
  return 0;
}
