// Analysis of a font against the mapping, missing sources, donor coverage, entry listing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "remap/analysis.h"

namespace vemo {
namespace {

namespace fs = std::filesystem;
using ByteVec = std::vector<std::uint8_t>;

// Removes the directory tree on scope exit and ignores any error. An empty path is skipped, so a
// failed mkdtemp leaves nothing to remove.
struct RemoveAtExit {
  fs::path path;
  ~RemoveAtExit() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

// A fresh temporary directory, or an empty path.
fs::path make_temp_dir(const std::string& stem) {
  // mkdtemp replaces the six X characters in place, so the pattern must be a writable buffer.
  std::string pattern = (fs::temp_directory_path() / (stem + "_XXXXXX")).string();
  const char* made = mkdtemp(pattern.data());
  return made == nullptr ? fs::path() : fs::path(made);
}

// Fixture fonts are built by tests/fixtures/cmap_fonts.py and cached in the temporary
// directory under a name that changes with the script, since every test runs in its own
// process. Concurrent builders each write a private directory and the first rename wins.
const fs::path& fixture_dir() {
  // The static lambda runs once per test process. An empty path from it makes every fixture read
  // fail rather than abort the process.
  static const fs::path dir = [] {
    const std::string script = std::string(VEMO_SOURCE_DIR) + "/tests/fixtures/cmap_fonts.py";
    std::ifstream in(script, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // The cache name hashes the script's text, so editing the script leads to a fresh build under
    // a new name.
    const fs::path cached =
        fs::temp_directory_path() /
        ("vemo_analysis_fixtures_" + std::to_string(std::hash<std::string>{}(text)));
    // The "done" marker is written only after a successful build, so a half-written cache
    // directory is never taken as complete.
    if (fs::exists(cached / "done")) return cached;
    const fs::path fresh = make_temp_dir("vemo_analysis_build");
    if (fresh.empty()) return fs::path();
    // Removes the private build directory if the rename below did not move it away.
    RemoveAtExit cleanup{fresh};
    const std::string command =
        "/usr/bin/python3 '" + script + "' analysis '" + fresh.string() + "'";
    if (std::system(command.c_str()) != 0) return fs::path();
    // The marker is written before the rename, so the directory appears under the cached name
    // already complete.
    std::ofstream(fresh / "done") << "ok";
    std::error_code raced;
    // A failed rename is ignored. When another builder's directory already holds the cached name,
    // that copy is used and this one is removed by cleanup.
    fs::rename(fresh, cached, raced);
    return cached;
  }();
  return dir;
}

ByteVec fixture(const std::string& name) {
  const fs::path path = fixture_dir() / name;
  std::ifstream in(path, std::ios::binary);
  // EXPECT rather than ASSERT: a missing fixture records a failure and yields empty bytes. The
  // test then fails at its own checks.
  EXPECT_TRUE(in) << "fixture missing: " << path;
  return ByteVec(std::istreambuf_iterator<char>(in), {});
}

ByteVec bytes_of(const std::string& text) {
  return ByteVec(text.begin(), text.end());
}

// Edits field (0 tag, 2 offset, 3 length) of the first directory record with the tag.
void patch_record(ByteVec& font, const char (&tag)[5], int field, std::uint32_t value) {
  // numTables is the big-endian u16 at bytes 4–5. Records are 16 bytes each, starting at byte 12.
  const std::size_t count = (font[4] << 8) | font[5];
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 12 + 16 * i;
    if (std::equal(tag, tag + 4, font.begin() + std::ptrdiff_t(at))) {
      // Writes big-endian into the field's 4-byte slot. For example, field 3 of record 1 starts at
      // 12 + 16 + 12 = 40.
      for (int b = 0; b < 4; ++b) font[at + 4 * field + b] = std::uint8_t(value >> (24 - 8 * b));
      return;
    }
  }
  ADD_FAILURE() << "no " << tag << " record";
}

// Sources U+5000.. with targets U+6000.., the shape of the lacks_25 fixture.
std::vector<MappingEntry> block_mapping(std::uint32_t count) {
  std::vector<MappingEntry> mapping;
  // Sources and targets are distinct across entries, so each entry is its own source.
  for (std::uint32_t i = 0; i < count; ++i) mapping.push_back({0x5000 + i, 0x6000 + i});
  return mapping;
}

// ---------------------------------------------------------------------------------------------

TEST(AnalyseMapping, PrologueFailures) {
  // The four patched copies cover: cmap offset 0; a cmap length equal to the whole file, so the
  // table runs past the data; a cmap shorter than read_cmap's 4 bytes; and a renamed tag, so there
  // is no cmap record.
  const ByteVec font = fixture("classes.ttf");
  ByteVec cmap_offset_0 = font;
  patch_record(cmap_offset_0, "cmap", 2, 0);
  ByteVec cmap_past_end = font;
  patch_record(cmap_past_end, "cmap", 3, std::uint32_t(font.size()));
  ByteVec cmap_2_bytes = font;
  patch_record(cmap_2_bytes, "cmap", 3, 2);
  ByteVec no_cmap = font;
  patch_record(no_cmap, "cmap", 0, 0x7A7A7A7A);
  const struct {
    const char* name;
    ByteVec data;
    std::string error;
  } cases[] = {
      {"3 bytes ttc", bytes_of("ttc"), "cannot parse OpenType font: An offset was out of bounds"},
      {"ttcf alone", bytes_of("ttcf"),
       "TrueType Collections (.ttc/.otc) are not supported; extract a single font face first"},
      {"wOFF", bytes_of("wOFF0123456789"),
       "WOFF/WOFF2 are not supported; provide an unpacked .ttf or .otf"},
      {"wOF2", bytes_of("wOF2"), "WOFF/WOFF2 are not supported; provide an unpacked .ttf or .otf"},
      {"OTTO alone", bytes_of("OTTO"), "cannot parse OpenType font: An offset was out of bounds"},
      {"PNG", bytes_of(std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)),
       "cannot parse OpenType font: Invalid sfnt version 0x89504E47"},
      {"cmap offset 0", cmap_offset_0, "cannot parse cmap table: the cmap table is missing"},
      {"cmap past end", cmap_past_end, "cannot parse cmap table: the cmap table is missing"},
      {"no cmap", no_cmap, "cannot parse cmap table: the cmap table is missing"},
      {"2-byte cmap", cmap_2_bytes, "cannot parse cmap table: An offset was out of bounds"},
  };
  // The single entry is never reached, since every case fails before the mapping is read.
  const std::vector<MappingEntry> mapping = {{0x4E00, 0x4E01}};
  for (const auto& c : cases) {
    const auto analysis = analyse_mapping(c.data, mapping);
    ASSERT_FALSE(analysis) << c.name;
    EXPECT_EQ(analysis.error().message, c.error) << c.name;
    // With no donors, donor_coverage must fail with the same text as analyse_mapping for the main
    // font.
    const auto coverage = donor_coverage(c.data, {}, mapping);
    ASSERT_FALSE(coverage) << c.name;
    EXPECT_EQ(coverage.error().message, c.error) << c.name;
  }
}

TEST(AnalyseMapping, EachEntryFallsIntoOneClass) {
  // See analysis_fixtures() in cmap_fonts.py for what each code point answers.
  const std::vector<MappingEntry> mapping = {
      {0x4E00, 0x4E01},  // both glyph 5: exact
      {0x4E02, 0x4E03},  // 6 and 7: mismatched
      {0x4E04, 0x4E05},  // target has no answer: missing target
      {0x4E06, 0x4E07},  // target's glyph-array 0 passes on to an answer of 0: missing target
      {0x4E08, 0x4E09},  // source answered 0 by the later record: missing source
      {0x4E0A, 0x4E0B},  // source's delta lands on glyph 0: missing source
  };
  const auto analysis = analyse_mapping(fixture("classes.ttf"), mapping);
  ASSERT_TRUE(analysis) << analysis.error().message;
  EXPECT_EQ(analysis->mapping_entries, 6u);
  EXPECT_EQ(analysis->exact, 1u);
  EXPECT_EQ(analysis->mismatched, 1u);
  EXPECT_EQ(analysis->missing_target, 2u);
  EXPECT_EQ(analysis->missing_source, 2u);
  // A mismatch example shows both characters with their code points and both glyph ids.
  // Missing-source examples omit the glyph ids.
  EXPECT_EQ(analysis->mismatch_examples,
            std::vector<std::string>{"丂(U+4E02) -> 七(U+4E03) source_gid=6 target_gid=7"});
  EXPECT_EQ(analysis->missing_source_examples,
            (std::vector<std::string>{"丈(U+4E08) -> 三(U+4E09)", "上(U+4E0A) -> 下(U+4E0B)"}));
}

TEST(AnalyseMapping, MacintoshFormat0BeforeWindowsIsNotAsked) {
  // Whatever the Macintosh subtable holds for U+00B7 (glyph 0, or glyph 4), the Windows one
  // answers it, with the glyph of U+30FB.
  const std::vector<MappingEntry> mapping = {{0x00B7, 0x30FB}, {0x41, 0x30FB}};
  // Both fixtures must give the same counts, which shows the Macintosh record is never asked about
  // U+00B7 or A.
  for (const char* name : {"mac_dot_zero.ttf", "mac_dot_four.ttf"}) {
    const auto analysis = analyse_mapping(fixture(name), mapping);
    ASSERT_TRUE(analysis) << name;
    EXPECT_EQ(analysis->exact, 1u) << name;
    // A has a glyph only in the Macintosh subtable of mac_dot_four.
    EXPECT_EQ(analysis->missing_source, 1u) << name;
    EXPECT_EQ(analysis->missing_source_examples,
              std::vector<std::string>{"A(U+0041) -> ・(U+30FB)"})
        << name;
  }
}

TEST(AnalyseMapping, ExamplesAreTheFirstTwentyInMappingOrder) {
  // All 25 sources are missing. Only the first 20 become examples, in mapping order.
  const std::vector<MappingEntry> mapping = block_mapping(25);
  const auto analysis = analyse_mapping(fixture("lacks_25.ttf"), mapping);
  ASSERT_TRUE(analysis);
  EXPECT_EQ(analysis->missing_source, 25u);
  ASSERT_EQ(analysis->missing_source_examples.size(), 20u);
  for (std::size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(analysis->missing_source_examples[i], example_text(mapping[i]));
  }
  EXPECT_EQ(analysis->missing_source_examples.front(), "倀(U+5000) -> 怀(U+6000)");
  // Mismatches are capped the same way: swap the targets so every entry mismatches.
  std::vector<MappingEntry> swapped;
  // Each source is paired with the next block code point, wrapping at 25. The expected ids show
  // U+6000+i answered with glyph i+1. For example, i = 19 gives U+6013 -> U+6014 with glyphs 20
  // and 21.
  for (std::uint32_t i = 0; i < 25; ++i) swapped.push_back({0x6000 + i, 0x6000 + (i + 1) % 25});
  const auto mismatched = analyse_mapping(fixture("lacks_25.ttf"), swapped);
  ASSERT_TRUE(mismatched);
  EXPECT_EQ(mismatched->mismatched, 25u);
  ASSERT_EQ(mismatched->mismatch_examples.size(), 20u);
  EXPECT_EQ(mismatched->mismatch_examples[19],
            "怓(U+6013) -> 怔(U+6014) source_gid=20 target_gid=21");
}

TEST(AnalyseMapping, UselessCmapsCountEverythingAsMissingSource) {
  // A cmap with no usable Unicode record answers nothing, so every source counts as missing.
  for (const char* name : {"no_records.ttf", "too_many_records.ttf"}) {
    const auto analysis = analyse_mapping(fixture(name), block_mapping(25));
    ASSERT_TRUE(analysis) << name;
    EXPECT_EQ(analysis->missing_source, 25u) << name;
    EXPECT_EQ(analysis->missing_source_examples.size(), 20u) << name;
  }
}

TEST(AnalyseMapping, CountsAddUpAndMatchMissingSources) {
  std::vector<MappingEntry> mapping;
  // Six pairs from U+4E00, the 25 block entries and one extra make 32 entries. No source repeats,
  // so the set of missing sources can be compared by count.
  for (std::uint32_t cp = 0x4E00; cp < 0x4E0C; cp += 2) mapping.push_back({cp, cp + 1});
  for (std::uint32_t i = 0; i < 25; ++i) mapping.push_back({0x5000 + i, 0x6000 + i});
  mapping.push_back({0x6010, 0xB7});
  // Every fixture, whatever its cmap, must sort each entry into exactly one of the four classes.
  for (const char* name : {"classes.ttf", "mac_dot_zero.ttf", "mac_dot_four.ttf", "lacks_25.ttf",
                           "donor_a.ttf", "donor_b.ttf", "no_records.ttf"}) {
    const ByteVec font = fixture(name);
    const auto analysis = analyse_mapping(font, mapping);
    ASSERT_TRUE(analysis) << name;
    EXPECT_EQ(analysis->exact + analysis->mismatched + analysis->missing_source +
                  analysis->missing_target,
              mapping.size())
        << name;
    // open_main_font borrows the bytes, so `font` must outlive `opened`.
    const auto opened = open_main_font(font);
    ASSERT_TRUE(opened);
    // missing_sources and the analysis must agree both on the count and on the 20 examples rebuilt
    // by remaining_examples.
    const std::set<std::uint32_t> missing = missing_sources(*opened, mapping);
    EXPECT_EQ(missing.size(), analysis->missing_source) << name;
    EXPECT_EQ(remaining_examples(mapping, missing), analysis->missing_source_examples) << name;
  }
}

TEST(MissingSources, GlyphZeroAndNoAnswerAreMissing) {
  const ByteVec font = fixture("classes.ttf");  // the opened font borrows it
  const auto opened = open_main_font(font);
  ASSERT_TRUE(opened);
  // Only the sources are asked; the targets are arbitrary. U+4E00 and U+4E09 have real glyphs,
  // U+4E07, U+4E08 and U+4E0A answer glyph 0, and U+4E0B has no answer.
  const std::vector<MappingEntry> mapping = {{0x4E00, 0x1}, {0x4E07, 0x2}, {0x4E08, 0x3},
                                             {0x4E0A, 0x4}, {0x4E0B, 0x5}, {0x4E09, 0x6}};
  EXPECT_EQ(missing_sources(*opened, mapping),
            (std::set<std::uint32_t>{0x4E07, 0x4E08, 0x4E0A, 0x4E0B}));
}

// ---------------------------------------------------------------------------------------------

TEST(DonorCoverage, DonorsInOrderFirstCoverWins) {
  const ByteVec main = fixture("lacks_25.ttf");
  const ByteVec a = fixture("donor_a.ttf");
  const ByteVec b = fixture("donor_b.ttf");
  const std::vector<MappingEntry> mapping = block_mapping(25);
  const DonorView da{"a.ttf", a};
  const DonorView db{"b.ttf", b};
  const struct {
    const char* name;
    std::vector<DonorView> donors;
    // The counts of A and B overlap in 2 sources: 9 + 15 - 22. Donor order therefore changes who
    // covers an entry but not the totals.
    std::uint64_t covered;
    std::uint64_t remaining;
  } cases[] = {
      {"none", {}, 0, 25},
      // 5005 is answered with glyph 0 by A's first record, so A does not cover it.
      {"a", {da}, 9, 16},
      {"a twice", {da, da}, 9, 16},
      {"b", {db}, 15, 10},
      {"a then b", {da, db}, 22, 3},
      {"b then a", {db, da}, 22, 3},
  };
  for (const auto& c : cases) {
    const auto coverage = donor_coverage(main, c.donors, mapping);
    ASSERT_TRUE(coverage) << c.name << ": " << coverage.error().message;
    EXPECT_EQ(coverage->covered_source, c.covered) << c.name;
    EXPECT_EQ(coverage->remaining_source, c.remaining) << c.name;
    EXPECT_EQ(coverage->remaining_source_examples.size(), std::min<std::uint64_t>(20, c.remaining))
        << c.name;
  }
  // With both donors, only U+5016 to U+5018 remain, in mapping order.
  const auto both = donor_coverage(main, std::vector<DonorView>{da, db}, mapping);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->remaining_source_examples,
            (std::vector<std::string>{"倖(U+5016) -> 怖(U+6016)", "倗(U+5017) -> 怗(U+6017)",
                                      "倘(U+5018) -> 怘(U+6018)"}));
  const auto only_a = donor_coverage(main, std::vector<DonorView>{da}, mapping);
  ASSERT_TRUE(only_a);
  EXPECT_EQ(only_a->remaining_source_examples.front(), "倅(U+5005) -> 怅(U+6005)");
  // Under A alone, U+5005 is the first remaining source; the next is U+500A.
  EXPECT_EQ(only_a->remaining_source_examples[1], "倊(U+500A) -> 怊(U+600A)");
  // Without donors the coverage repeats the analysis.
  const auto none = donor_coverage(main, {}, mapping);
  const auto analysis = analyse_mapping(main, mapping);
  ASSERT_TRUE(none && analysis);
  // With no donors, the remaining examples equal the analysis's missing-source examples.
  EXPECT_EQ(none->remaining_source_examples, analysis->missing_source_examples);
}

TEST(DonorCoverage, DonorFailuresNameTheFirstFailingFont) {
  const ByteVec main = fixture("lacks_25.ttf");
  const ByteVec a = fixture("donor_a.ttf");
  ByteVec no_cmap = a;
  patch_record(no_cmap, "cmap", 0, 0x7A7A7A7A);
  ByteVec short_cmap = a;
  patch_record(short_cmap, "cmap", 3, 3);
  const ByteVec ttc = bytes_of("ttcf0123456789");
  const ByteVec woff = bytes_of("wOFF0123456789");
  const ByteVec woff2 = bytes_of("wOF2");
  const ByteVec tiny = bytes_of("abc");
  const ByteVec png = bytes_of(std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  // Each donor failure prefixes its own text: a signature refusal gets "is not a supported font",
  // an open failure "as OpenType", and a cmap failure "cmap".
  const std::string collection =
      "TrueType Collections (.ttc/.otc) are not supported; extract a single font face first";
  const std::string woff_text = "WOFF/WOFF2 are not supported; provide an unpacked .ttf or .otf";
  const struct {
    const char* name;
    ByteVec main;
    std::vector<DonorView> donors;
    std::string error;
  } cases[] = {
      {"collection after a good donor",
       main,
       {{"a.ttf", a}, {"x.ttc", ttc}},
       "donor x.ttc is not a supported font: " + collection},
      {"woff",
       main,
       {{"C:\\f\\y.woff", woff}},
       "donor C:\\f\\y.woff is not a supported font: " + woff_text},
      {"woff2", main, {{"z", woff2}}, "donor z is not a supported font: " + woff_text},
      {"3 bytes",
       main,
       {{"t", tiny}},
       "cannot parse donor t as OpenType: An offset was out of bounds"},
      {"png",
       main,
       {{"p.png", png}},
       "cannot parse donor p.png as OpenType: Invalid sfnt version 0x89504E47"},
      {"no cmap", main, {{"n", no_cmap}}, "cannot parse donor n cmap: the cmap table is missing"},
      {"3-byte cmap",
       main,
       {{"s", short_cmap}},
       "cannot parse donor s cmap: An offset was out of bounds"},
      {"first failing donor",
       main,
       {{"n", no_cmap}, {"x.ttc", ttc}},
       "cannot parse donor n cmap: the cmap table is missing"},
      {"main before donors", ttc, {{"n", no_cmap}}, collection},
      // Nothing is missing in donor A for its own sources, yet every donor is still checked.
      {"nothing missing",
       a,
       {{"a.ttf", a}, {"w", woff}},
       "donor w is not a supported font: " + woff_text},
  };
  // Five block entries are enough; every case fails before coverage is counted.
  std::vector<MappingEntry> mapping = block_mapping(5);
  for (const auto& c : cases) {
    const auto coverage = donor_coverage(c.main, c.donors, mapping);
    ASSERT_FALSE(coverage) << c.name;
    EXPECT_EQ(coverage.error().message, c.error) << c.name;
  }
  // A donor whose cmap answers nothing is accepted and covers nothing.
  const ByteVec empty = fixture("no_records.ttf");
  // An empty cmap is not an error for a donor.
  const auto nothing = donor_coverage(main, std::vector<DonorView>{{"e", empty}}, mapping);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->covered_source, 0u);
  EXPECT_EQ(nothing->remaining_source, 5u);
  // A main font that lacks nothing, with good donors: 0, 0, no examples.
  const auto full = donor_coverage(a, std::vector<DonorView>{{"a.ttf", a}}, mapping);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->covered_source, 0u);
  EXPECT_EQ(full->remaining_source, 0u);
  EXPECT_TRUE(full->remaining_source_examples.empty());
}

// ---------------------------------------------------------------------------------------------

TEST(EntryListing, ListsAtMostTwentyAndCountsTheRest) {
  // Each listed entry gets a two-space indent. The third argument is the total count, and the tail
  // reports total minus listed.
  EXPECT_EQ(entry_listing("head.", {"a", "b"}, 2), "head.\n  a\n  b");
  EXPECT_EQ(entry_listing("head.", {"a", "b"}, 5), "head.\n  a\n  b\n  ... and 3 more");
  EXPECT_EQ(entry_listing("head.", {}, 0), "head.");
  std::vector<std::string> twenty_three;
  // Appended, not "+": GCC 12 at -O3 warns falsely on a literal + a temporary string.
  for (int i = 0; i < 23; ++i) {
    twenty_three.push_back(std::string("e").append(std::to_string(i)));
  }
  const std::vector<std::string> twenty(twenty_three.begin(), twenty_three.begin() + 20);
  std::string expected = "head.";
  for (const auto& e : twenty) expected += "\n  " + e;
  EXPECT_EQ(entry_listing("head.", twenty, 20), expected);
  EXPECT_EQ(entry_listing("head.", twenty, 23), expected + "\n  ... and 3 more");
  // Never more than twenty entry lines, whatever the caller passes.
  EXPECT_EQ(entry_listing("head.", twenty_three, 25), expected + "\n  ... and 5 more");
}

TEST(Prologue, GeneratedFontTextsAndNoSignatureTest) {
  // A generated font gets no signature check, so "ttcf" falls through to the sfnt version error.
  // Its 14 bytes pass the 12-byte check.
  const auto refused = open_generated_font(bytes_of("ttcf0123456789"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "generated font cannot be parsed: Invalid sfnt version 0x74746366");
  ByteVec no_cmap = fixture("classes.ttf");
  patch_record(no_cmap, "cmap", 0, 0x7A7A7A7A);
  const auto missing = open_generated_font(no_cmap);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "generated cmap cannot be parsed: the cmap table is missing");
  // A fresh copy is kept alive for `good`, which borrows it.
  const ByteVec classes = fixture("classes.ttf");  // the opened font borrows it
  const auto good = open_generated_font(classes);
  ASSERT_TRUE(good);
  // has_glyph needs a non-zero answer: U+4E0A answers glyph 0, and U+4E0B has no answer.
  EXPECT_TRUE(has_glyph(*good, 0x4E00));
  EXPECT_FALSE(has_glyph(*good, 0x4E0A));  // answered with glyph 0
  EXPECT_FALSE(has_glyph(*good, 0x4E0B));  // no answer
}

}  // namespace
}  // namespace vemo
