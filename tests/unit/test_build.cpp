/*
 * Drives build_font end to end on small fonts that an embedded Python script produces once per
 * suite, checking its error messages, report counters and output bytes. Helpers parse a font into
 * a tag-to-bytes map, edit that map and reassemble it with the sfnt assembler. Other helpers patch
 * directory records in place to make fonts the assembler would not write. Outputs are also checked
 * by running fontTools assertions and ots-sanitize as child processes. These share fixed file
 * names in the suite's temporary directory, so two checks must not run at the same time.
 */
#include "pipeline/build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "remap/mapping.h"
#include "sfnt/assemble.h"
#include "sfnt/reader.h"
#include "sfnt/tables.h"

namespace vemo {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Tables = std::map<sfnt::Tag, Bytes>;
using sfnt::make_tag;

// basic.ttf glyph order: .notdef, A, s0, s1, s2, other.
// Sources U+4E00..U+4E02 have glyphs; U+4E10 already shows s0, U+4E11 shows other, U+4E12 is
// unmapped. lacking.ttf has only U+4E00 of the sources; donor.ttf supplies the other two.
const char* kFixtureScript = R"PY(
import json, sys
sys.path.insert(0, sys.argv[1] + '/tests/fixtures')
from fonts import build_ttf
from fontTools.ttLib import TTFont, newTable
from fontTools.ttLib.tables._c_m_a_p import cmap_format_6, cmap_format_12

src, out = sys.argv[1], sys.argv[2]
build_ttf(out + '/basic.ttf', {0x41: 'A', 0x4E00: 's0', 0x4E01: 's1', 0x4E02: 's2',
                               0x4E10: 's0', 0x4E11: 'other'}, family='Basic Sans')
build_ttf(out + '/mapped.ttf', {0x4E00: 's0', 0x4E01: 's1', 0x4E02: 's2',
                                0x4E10: 's0', 0x4E11: 's1', 0x4E12: 's2'})
build_ttf(out + '/lacking.ttf', {0x41: 'A', 0x4E00: 's0', 0x4E10: 'other'})
build_ttf(out + '/donor.ttf', {0x4E01: 'd1', 0x4E02: 'd2'}, upem=2048)
build_ttf(out + '/useless.ttf', {0x42: 'B'})

# A later Unicode subtable answers U+4E01 with glyph 0 where the first ones have no answer.
f = TTFont(out + '/lacking.ttf')
st = cmap_format_6(6)
st.platformID, st.platEncID, st.language = 3, 10, 0
st.cmap = {0x4E01: '.notdef'}
f['cmap'].tables.append(st)
f.save(out + '/zero_source.ttf')

# A damaged subtable maps Z and U+4E01 to glyph 4 of a font of 4 glyphs.
f = TTFont(out + '/lacking.ttf')
assert f['maxp'].numGlyphs == 4
st = cmap_format_6(6)
st.platformID, st.platEncID, st.language = 3, 10, 0
st.cmap = {0x5A: 'glyph00004'}
f['cmap'].tables.append(st)
st = cmap_format_12(12)
st.platformID, st.platEncID, st.language, st.format, st.reserved = 0, 4, 0, 12, 0
st.cmap = {0x4E01: 'glyph00004'}
f['cmap'].tables.append(st)
f.save(out + '/past_count.ttf')

f = TTFont(out + '/basic.ttf')
dsig = newTable('DSIG')
dsig.ulVersion, dsig.usFlag, dsig.usNumSigs, dsig.signatureRecords = 1, 0, 0, []
f['DSIG'] = dsig
f.save(out + '/dsig.ttf')

# Every source of the built-in mapping but the first three; their targets show 'keep' glyphs.
pairs = sorted((ord(s), ord(t)) for s, t in json.load(open(src + '/data/mapping.json')).items())
cmap = {}
for i, (s, t) in enumerate(pairs):
    if i < 3:
        cmap[t] = 'keep%d' % i
    else:
        cmap[s] = 'g%d' % i
build_ttf(out + '/full.ttf', cmap)
)PY";

// Reads the whole file as bytes; a missing file gives an empty vector.
Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Overwrites path; write errors are not checked.
void write_file(const fs::path& path, const Bytes& data) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A big-endian read without bounds checks, so callers must pass offsets inside the buffer.
std::uint16_t get16(const Bytes& t, std::size_t at) {
  return static_cast<std::uint16_t>((t[at] << 8) | t[at + 1]);
}

// Writes the low 16 bits of v big-endian; higher bits are dropped.
void set16(Bytes& t, std::size_t at, std::uint32_t v) {
  t[at] = static_cast<std::uint8_t>(v >> 8);
  t[at + 1] = static_cast<std::uint8_t>(v);
}

// A big-endian 32-bit write done as two 16-bit halves.
void set32(Bytes& t, std::size_t at, std::uint32_t v) {
  set16(t, at, v >> 16);
  set16(t, at + 2, v & 0xFFFF);
}

// Returns every table by tag. On a parse failure it records a test failure and returns what it has
// so far. A tag listed twice keeps the data of its first record.
Tables tables_of(const Bytes& font) {
  Tables tables;
  auto opened = sfnt::open_font(font);
  EXPECT_TRUE(opened.has_value());
  if (!opened) return tables;
  const auto records = sfnt::list_table_records(*opened);
  EXPECT_TRUE(records.has_value());
  if (!records) return tables;
  for (const sfnt::TableRecord& record : *records) {
    if (tables.contains(record.tag)) continue;
    auto data = sfnt::table_data(*opened, record.tag);
    EXPECT_TRUE(data.has_value()) << sfnt::tag_text(record.tag);
    if (data) tables[record.tag] = Bytes(data->begin(), data->end());
  }
  return tables;
}

// Returns tags in directory order, duplicates kept; the list is empty if the font does not open.
std::vector<sfnt::Tag> record_tags(const Bytes& font) {
  std::vector<sfnt::Tag> tags;
  auto opened = sfnt::open_font(font);
  if (!opened) return tags;
  for (const auto& record :
       sfnt::list_table_records(*opened).value_or(std::vector<sfnt::TableRecord>{})) {
    tags.push_back(record.tag);
  }
  return tags;
}

// Rebuilds a font from the map; the assembler chooses the layout and recomputes checksums, so
// edited fonts keep a consistent directory.
Bytes assemble(const Tables& tables) {
  sfnt::FontAssembler assembler;
  for (const auto& [tag, data] : tables) sfnt::assembler_add_raw_table(assembler, tag, data);
  auto file = sfnt::assemble_font_file(assembler);
  EXPECT_TRUE(file.has_value());
  return file.value_or(Bytes{});
}

// Parses, edits in place and reassembles; this is how tests make variants of a fixture.
Bytes edited(const Bytes& font, const std::function<void(Tables&)>& edit) {
  Tables tables = tables_of(font);
  edit(tables);
  return assemble(tables);
}

// Directory record i of a font file: tag at 12 + 16 i, then checksum, offset, length.
std::size_t record_at(const Bytes& font, sfnt::Tag tag) {
  const std::size_t count = get16(font, 4);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 12 + 16 * i;
    // Reads the tag as two big-endian 16-bit halves.
    const sfnt::Tag t = (sfnt::Tag{get16(font, at)} << 16) | get16(font, at + 2);
    if (t == tag) return at;
  }
  // Returns 0 once the failure is recorded.
  ADD_FAILURE() << "no record " << sfnt::tag_text(tag);
  return 0;
}

// The tables that a build without donors must copy unchanged.
const sfnt::Tag kCopiedGlyphTables[] = {make_tag("glyf"), make_tag("loca"), make_tag("hhea"),
                                        make_tag("hmtx"), make_tag("maxp"), make_tag("post")};

// Each source's glyph is to be shown at a target 0x10 higher, as the fixture notes describe.
const std::vector<MappingEntry> kSmallMapping = {
    {0x4E00, 0x4E10}, {0x4E01, 0x4E11}, {0x4E02, 0x4E12}};

class BuildTest : public ::testing::Test {
 protected:
  // Runs the fixture script once for the whole suite, passing the source tree and a new directory
  // with a random suffix; a nonzero exit fails setup.
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("vemo_build_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "fixtures.py") << kFixtureScript;
    const std::string command = "/usr/bin/python3 " + (dir_ / "fixtures.py").string() + " " +
                                VEMO_SOURCE_DIR + " " + dir_.string();
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  // Removes the fixtures and every file the checks wrote.
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static Bytes fixture(const char* name) { return read_file(dir_ / name); }

  // The defaults are the small mapping, no donors, the face name "New Face" and a second option of
  // false; tests set that option to true to build despite missing sources.
  static Result<BuildOutput> build(const Bytes& font,
                                   std::vector<MappingEntry> mapping = kSmallMapping,
                                   std::vector<DonorView> donors = {},
                                   BuildOptions options = {"New Face", false}) {
    return build_font(font, donors, mapping, options);
  }

  static std::string build_error(const Bytes& font,
                                 std::vector<MappingEntry> mapping = kSmallMapping,
                                 std::vector<DonorView> donors = {},
                                 BuildOptions options = {"New Face", false}) {
    auto built = build(font, std::move(mapping), std::move(donors), std::move(options));
    // Returns "built" on success, so a comparison with an expected message still fails readably.
    return built ? std::string("built") : built.error().message;
  }

  // Runs a Python check on the output file; it prints "ok" when every assertion holds.
  static std::string fonttools_check(const Bytes& font, const std::string& body) {
    // out.ttf, check.py and check.txt are fixed names in the suite directory, reused by every
    // call.
    write_file(dir_ / "out.ttf", font);
    const std::string script =
        "import sys\nfrom fontTools.ttLib import TTFont\nf = TTFont(sys.argv[1])\n"
        "f.ensureDecompiled()\n" +
        body + "print('ok')\n";
    std::ofstream(dir_ / "check.py") << script;
    const std::string command = "/usr/bin/python3 " + (dir_ / "check.py").string() + " " +
                                (dir_ / "out.ttf").string() + " > " +
                                (dir_ / "check.txt").string() + " 2>&1";
    // The exit status is ignored and success is judged by the text alone; a failed assertion
    // prints a traceback instead of "ok".
    std::system(command.c_str());
    std::ifstream in(dir_ / "check.txt");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static bool ots_accepts(const Bytes& font) {
    write_file(dir_ / "ots_in.ttf", font);
    const std::string command = "ots-sanitize " + (dir_ / "ots_in.ttf").string() + " " +
                                (dir_ / "ots_out.ttf").string() + " > /dev/null 2>&1";
    // True only when ots-sanitize exits with status 0; its output is discarded.
    return std::system(command.c_str()) == 0;
  }

  // Set once in SetUpTestSuite and shared by every test in the suite.
  static inline fs::path dir_;
};

// These bytes are a collection header. The empty face name is reported first, and the second call
// shows that the same bytes are otherwise refused as a collection.
TEST_F(BuildTest, EmptyFaceNameFailsBeforeTheFontIsRead) {
  const Bytes collection = {'t', 't', 'c', 'f', 0, 1, 0, 0};
  EXPECT_EQ(build_error(collection, kSmallMapping, {}, {"", false}), "face_name must not be empty");
  EXPECT_EQ(build_error(collection),
            "TrueType Collections (.ttc/.otc) are not supported; extract a single font face first");
}

TEST_F(BuildTest, RefusesUnreadableInput) {
  struct Case {
    Bytes font;
    std::string message;
  };
  // The cases are a WOFF2 signature, a PNG signature, a 3-byte file too short for the header, and
  // a fixture whose cmap was removed.
  const std::vector<Case> cases = {
      {{'w', 'O', 'F', '2', 0, 0, 0, 0},
       "WOFF/WOFF2 are not supported; provide an unpacked .ttf or "
       ".otf"},
      {{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 0},
       "cannot parse OpenType font: Invalid sfnt version 0x89504E47"},
      {{0, 1, 0}, "cannot parse OpenType font: An offset was out of bounds"},
      {edited(fixture("basic.ttf"), [](Tables& t) { t.erase(make_tag("cmap")); }),
       "cannot parse cmap table: the cmap table is missing"},
  };
  for (const Case& c : cases) EXPECT_EQ(build_error(c.font), c.message);
}

TEST_F(BuildTest, WithoutDonorsCopiesGlyphTablesByteForByte) {
  const Bytes input = fixture("basic.ttf");
  auto built = build(input);
  ASSERT_TRUE(built.has_value()) << built.error().message;
  const BuildReport& r = built->report;
  EXPECT_EQ(r.mapping_entries, 3u);
  EXPECT_EQ(r.mapping_applied, 3u);
  EXPECT_EQ(r.cmap_changed, 2u);  // U+4E11 showed another glyph, U+4E12 none
  // U+4E10 already showed s0, which is the glyph of U+4E00.
  EXPECT_EQ(r.cmap_already_mapped, 1u);
  EXPECT_EQ(r.missing_source, 0u);
  EXPECT_EQ(r.donor_fonts, 0u);
  // The sum of the donor counters stays zero when there are no donors.
  EXPECT_EQ(r.donor_fonts_used + r.donor_mappings_filled + r.donor_glyphs_added +
                r.donor_scaled_fonts + r.donor_hints_stripped,
            0u);
  EXPECT_TRUE(r.glyph_dependent_tables_removed.empty());
  EXPECT_FALSE(r.post_converted_to_v3);
  EXPECT_EQ(r.name_records_updated, 2u);  // Macintosh and Windows family
  EXPECT_EQ(r.name_records_added, 3u);    // Windows unique id, full name, PostScript name
  EXPECT_TRUE(r.os2_shift_jis_bit_added);
  EXPECT_FALSE(r.dsig_removed);
  EXPECT_EQ(r.input_bytes, input.size());
  EXPECT_EQ(r.output_bytes, built->font_data.size());

  const Tables in = tables_of(input);
  const Tables out = tables_of(built->font_data);
  // The output has the same tables in the same directory order as the input.
  EXPECT_EQ(record_tags(built->font_data), record_tags(input));
  for (sfnt::Tag tag : kCopiedGlyphTables) {
    EXPECT_EQ(out.at(tag), in.at(tag)) << sfnt::tag_text(tag);
  }
  Bytes head_in = in.at(make_tag("head"));
  Bytes head_out = out.at(make_tag("head"));
  // The checkSumAdjustment at head offset 8 is zeroed in both, since any change to another table
  // alters it.
  set32(head_in, 8, 0);
  set32(head_out, 8, 0);
  EXPECT_EQ(head_out, head_in) << "only checkSumAdjustment may change";

  // Checks the cmap, the new family and PostScript names, and bit 17 of ulCodePageRange1.
  EXPECT_EQ(fonttools_check(built->font_data,
                            "m = f['cmap'].getBestCmap()\n"
                            "assert m[0x4E10] == m[0x4E00] == 's0', m\n"
                            "assert m[0x4E11] == m[0x4E01] == 's1', m\n"
                            "assert m[0x4E12] == m[0x4E02] == 's2', m\n"
                            "assert m[0x41] == 'A'\n"
                            "assert f['name'].getName(1, 3, 1, 0x409).toUnicode() == 'New Face'\n"
                            "assert f['name'].getName(6, 3, 1, 0x409).toUnicode() == 'NewFace'\n"
                            "assert f['OS/2'].ulCodePageRange1 & (1 << 17)\n"),
            "ok\n");
  EXPECT_TRUE(ots_accepts(built->font_data));
}

TEST_F(BuildTest, DonorsAreNotReadWhenNothingIsMissing) {
  const Bytes input = fixture("basic.ttf");
  // These bytes are not a font; identical output shows that the donors were counted but never
  // used.
  const Bytes junk = {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'};
  const std::vector<DonorView> donors = {{"junk1", junk}, {"junk2", junk}};
  auto with_donors = build(input, kSmallMapping, donors);
  ASSERT_TRUE(with_donors.has_value()) << with_donors.error().message;
  EXPECT_EQ(with_donors->report.donor_fonts, 2u);
  EXPECT_EQ(with_donors->report.donor_fonts_used, 0u);
  auto without = build(input);
  ASSERT_TRUE(without.has_value());
  EXPECT_EQ(with_donors->font_data, without->font_data);
}

TEST_F(BuildTest, TargetsAlreadyShowingTheirSourceAreCounted) {
  // mapped.ttf already maps each target to its source's glyph, so all three entries count as
  // applied yet nothing changes.
  auto built = build(fixture("mapped.ttf"));
  ASSERT_TRUE(built.has_value()) << built.error().message;
  EXPECT_EQ(built->report.cmap_already_mapped, 3u);
  EXPECT_EQ(built->report.mapping_applied, 3u);
  EXPECT_EQ(built->report.cmap_changed, 0u);
}

TEST_F(BuildTest, AllowMissingCountsAndLeavesTargetsAsTheyWere) {
  // full.ttf leaves out the first three sources of this mapping and gives their targets glyphs of
  // their own.
  auto mapping = load_embedded_mapping();
  ASSERT_TRUE(mapping.has_value()) << mapping.error().message;
  const Bytes input = fixture("full.ttf");
  EXPECT_EQ(build_error(input, *mapping),
            "input font is missing 3 required source glyphs; no output was written.\n  " +
                example_text((*mapping)[0]) + "\n  " + example_text((*mapping)[1]) + "\n  " +
                example_text((*mapping)[2]));
  auto built = build(input, *mapping, {}, {"Full", true});
  ASSERT_TRUE(built.has_value()) << built.error().message;
  // 2980 entries minus 3 missing sources gives 2977 applied.
  EXPECT_EQ(built->report.mapping_entries, 2980u);
  EXPECT_EQ(built->report.missing_source, 3u);
  EXPECT_EQ(built->report.mapping_applied, 2977u);
  EXPECT_EQ(built->report.cmap_changed + built->report.cmap_already_mapped, 2977u);

  auto in_font = sfnt::open_font(input);
  auto out_font = sfnt::open_font(built->font_data);
  ASSERT_TRUE(in_font && out_font);
  auto in_cmap = sfnt::read_cmap(*in_font);
  auto out_cmap = sfnt::read_cmap(*out_font);
  ASSERT_TRUE(in_cmap && out_cmap);
  // For each missing source, the target keeps its own nonzero glyph and the source stays unmapped.
  for (std::size_t i = 0; i < 3; ++i) {
    const std::uint32_t target = (*mapping)[i].target;
    const auto kept = sfnt::cmap_lookup(*in_cmap, target);
    ASSERT_TRUE(kept.has_value());
    EXPECT_NE(*kept, 0u);
    EXPECT_EQ(sfnt::cmap_lookup(*out_cmap, target), kept) << target;
    EXPECT_EQ(sfnt::cmap_lookup(*out_cmap, (*mapping)[i].source), std::nullopt);
  }
  EXPECT_TRUE(ots_accepts(built->font_data));
}

TEST_F(BuildTest, UnresolvedEntriesAreListed) {
  // A count of 20 lists every entry; 21 and 25 add a "... and N more" line for the rest.
  for (std::size_t count : {20u, 21u, 25u}) {
    std::vector<MappingEntry> mapping = kSmallMapping;
    // The added sources are absent from basic.ttf, so only they are missing, which is why the
    // listed examples start at mapping[3].
    for (std::uint32_t i = 0; i < count; ++i) mapping.push_back({0x5000 + i, 0x6000 + i});
    std::string expected = "input font is missing " + std::to_string(count) +
                           " required source glyphs; no output was written.";
    for (std::size_t i = 0; i < 20; ++i) expected += "\n  " + example_text(mapping[3 + i]);
    if (count > 20) expected += "\n  ... and " + std::to_string(count - 20) + " more";
    EXPECT_EQ(build_error(fixture("basic.ttf"), mapping), expected) << count;
  }
}

TEST_F(BuildTest, DropsDsig) {
  const Bytes input = fixture("dsig.ttf");
  auto built = build(input);
  ASSERT_TRUE(built.has_value()) << built.error().message;
  EXPECT_TRUE(built->report.dsig_removed);
  const Tables in = tables_of(input);
  const Tables out = tables_of(built->font_data);
  EXPECT_TRUE(in.contains(make_tag("DSIG")));
  EXPECT_FALSE(out.contains(make_tag("DSIG")));
  // Exactly one table, DSIG, is gone.
  EXPECT_EQ(out.size() + 1, in.size());
  for (sfnt::Tag tag : kCopiedGlyphTables) {
    EXPECT_EQ(out.at(tag), in.at(tag)) << sfnt::tag_text(tag);
  }
}

TEST_F(BuildTest, RefusesTableOutsideTheFile) {
  Bytes input = edited(fixture("basic.ttf"),
                       [](Tables& t) { t[make_tag("hdmx")] = Bytes{0, 0, 0, 0, 0, 0, 0, 0}; });
  // The offset field sits 8 bytes into the record; setting it to the file size puts the table past
  // the end.
  set32(input, record_at(input, make_tag("hdmx")) + 8, static_cast<std::uint32_t>(input.size()));
  EXPECT_EQ(build_error(input), "table hdmx is out of bounds");
}

TEST_F(BuildTest, TagListedTwiceKeepsTheFirstRecord) {
  const Bytes first = {'f', 'i', 'r', 's', 't', 0, 0, 0};
  const Bytes second = {'s', 'e', 'c', 'o', 'n', 'd', 0, 0};
  // "kera" sorts before "kern"; renamed, it becomes the first kern record.
  Bytes input = edited(fixture("basic.ttf"), [&](Tables& t) {
    t[make_tag("kera")] = first;
    t[make_tag("kern")] = second;
  });
  // Overwrites the tag field of the kera record, so the directory lists kern twice, with the
  // former kera first.
  set32(input, record_at(input, make_tag("kera")), make_tag("kern"));
  auto built = build(input);
  ASSERT_TRUE(built.has_value()) << built.error().message;
  const auto tags = record_tags(built->font_data);
  EXPECT_EQ(std::count(tags.begin(), tags.end(), make_tag("kern")), 1);
  // The first record's data is the one kept.
  EXPECT_EQ(tables_of(built->font_data).at(make_tag("kern")), first);
}

TEST_F(BuildTest, RequiresNameAndOs2Tables) {
  const Bytes basic = fixture("basic.ttf");
  // With both tables missing, name is reported first.
  EXPECT_EQ(build_error(edited(basic,
                               [](Tables& t) {
                                 t.erase(make_tag("name"));
                                 t.erase(make_tag("OS/2"));
                               })),
            "font has no name table");
  EXPECT_EQ(build_error(edited(basic, [](Tables& t) { t.erase(make_tag("OS/2")); })),
            "font has no OS/2 table");
  // Sets the OS/2 version, its first 16-bit field, to 0.
  EXPECT_EQ(build_error(edited(basic, [](Tables& t) { set16(t.at(make_tag("OS/2")), 0, 0); })),
            "OS/2 version 0 does not contain ulCodePageRange1; cannot declare Shift-JIS support");
}

TEST_F(BuildTest, VerificationRefusesDisagreeingGlyphTables) {
  // One long metric and three side bearings for six glyphs.
  const Bytes input = edited(fixture("basic.ttf"), [](Tables& t) {
    // Offset 34 of hhea is numberOfHMetrics. hmtx shrinks to 4 + 2 × 3 = 10 bytes, which covers 1
    // + 3 = 4 glyphs.
    set16(t.at(make_tag("hhea")), 34, 1);
    t.at(make_tag("hmtx")).resize(4 + 2 * 3);
  });
  EXPECT_EQ(build_error(input), "generated hmtx covers 4 glyphs, but maxp declares 6");
}

TEST_F(BuildTest, FillsMissingGlyphsFromDonor) {
  const Bytes input = fixture("lacking.ttf");
  const Bytes donor = fixture("donor.ttf");
  const std::vector<DonorView> donors = {{"donor.ttf", donor}};
  // Without donors, U+4E01 and U+4E02 are missing.
  EXPECT_EQ(build_error(input),
            "input font is missing 2 required source glyphs; no output was written.\n  " +
                example_text(kSmallMapping[1]) + "\n  " + example_text(kSmallMapping[2]));
  auto built = build(input, kSmallMapping, donors);
  ASSERT_TRUE(built.has_value()) << built.error().message;
  const BuildReport& r = built->report;
  EXPECT_EQ(r.mapping_applied, 3u);
  EXPECT_EQ(r.donor_fonts, 1u);
  EXPECT_EQ(r.donor_fonts_used, 1u);
  EXPECT_EQ(r.donor_mappings_filled, 2u);
  EXPECT_EQ(r.donor_glyphs_added, 2u);
  // donor.ttf is built with upem 2048, unlike the other fixtures, and counts as one scaled font.
  EXPECT_EQ(r.donor_scaled_fonts, 1u);
  EXPECT_TRUE(r.post_converted_to_v3);
  // U+4E10 changes from other to s0, while U+4E11 and U+4E12 gain glyphs.
  EXPECT_EQ(r.cmap_changed, 3u);
  EXPECT_NE(tables_of(built->font_data).at(make_tag("glyf")),
            tables_of(input).at(make_tag("glyf")));
  // lacking.ttf has four glyphs, so the two copied glyphs get indices 4 and 5.
  EXPECT_EQ(fonttools_check(built->font_data,
                            "m = f['cmap'].getBestCmap()\n"
                            "order = f.getGlyphOrder()\n"
                            "assert len(order) == 6, order\n"
                            "assert m[0x4E11] == m[0x4E01] == order[4], m\n"
                            "assert m[0x4E12] == m[0x4E02] == order[5], m\n"
                            "assert m[0x4E10] == m[0x4E00] == order[2], m\n"
                            "assert f['post'].formatType == 3.0\n"
                            "assert f['glyf'][order[4]].numberOfContours == 1\n"),
            "ok\n");
  EXPECT_TRUE(ots_accepts(built->font_data));
}

TEST_F(BuildTest, SourceAnsweredWithGlyphZeroTakesTheDonorGlyph) {
  const Bytes input = fixture("zero_source.ttf");
  auto in_font = sfnt::open_font(input);
  ASSERT_TRUE(in_font.has_value());
  // The later subtable's answer of glyph 0 is confirmed before the build.
  ASSERT_EQ(sfnt::cmap_lookup(*sfnt::read_cmap(*in_font), 0x4E01), 0u);
  EXPECT_EQ(build_error(input),
            "input font is missing 2 required source glyphs; no output was written.\n  " +
                example_text(kSmallMapping[1]) + "\n  " + example_text(kSmallMapping[2]));
  const Bytes donor = fixture("donor.ttf");
  const std::vector<DonorView> donors = {{"donor.ttf", donor}};
  auto built = build(input, kSmallMapping, donors);
  ASSERT_TRUE(built.has_value()) << built.error().message;
  EXPECT_EQ(built->report.donor_mappings_filled, 2u);
  auto out_font = sfnt::open_font(built->font_data);
  ASSERT_TRUE(out_font.has_value());
  const auto out_cmap = sfnt::read_cmap(*out_font);
  ASSERT_TRUE(out_cmap.has_value());
  const auto source = sfnt::cmap_lookup(*out_cmap, 0x4E01);
  ASSERT_TRUE(source.has_value());
  EXPECT_GE(*source, 4u);  // after the main font's four glyphs
  EXPECT_EQ(sfnt::cmap_lookup(*out_cmap, 0x4E11), source);
}

// The output's new Unicode subtables (formats 4 and 12) hold glyphs below maxp.numGlyphs only;
// the damaged format 6 record is carried over as it was.
const char* kOnlyGlyphsTheFontHas =
    "n = f['maxp'].numGlyphs\n"
    "new = [t for t in f['cmap'].tables if t.format in (4, 12)]\n"
    "assert len(new) == 3, [(t.platformID, t.platEncID, t.format) for t in new]\n"
    "for t in new:\n"
    "    ids = [f.getGlyphID(g) for g in t.cmap.values()]\n"
    "    assert ids and max(ids) < n, (t.platformID, t.platEncID, max(ids), n)\n"
    "[old] = [t for t in f['cmap'].tables if t.format == 6]\n"
    "assert {c: f.getGlyphID(g) for c, g in old.cmap.items()} == {0x5A: 4}, old.cmap\n";

TEST_F(BuildTest, InputAnswerPastTheGlyphCountIsNoAnswer) {
  const Bytes input = fixture("past_count.ttf");
  const auto in_font = sfnt::open_font(input).value();
  // The damaged subtable maps Z to glyph 4 in a font of only four glyphs.
  ASSERT_EQ(sfnt::cmap_lookup(sfnt::read_cmap(in_font).value(), 0x5A), 4u);
  // U+4E01 is missing like U+4E02, which no subtable maps.
  EXPECT_EQ(build_error(input),
            "input font is missing 2 required source glyphs; no output was written.\n  " +
                example_text(kSmallMapping[1]) + "\n  " + example_text(kSmallMapping[2]));

  // This is built with missing sources allowed; the out-of-range answers must not reach the new
  // Unicode subtables.
  auto alone = build(input, kSmallMapping, {}, {"New Face", true});
  ASSERT_TRUE(alone.has_value()) << alone.error().message;
  EXPECT_EQ(alone->report.missing_source, 2u);
  EXPECT_EQ(fonttools_check(alone->font_data, kOnlyGlyphsTheFontHas), "ok\n");
  EXPECT_TRUE(ots_accepts(alone->font_data));

  // A donor that has U+4E01 supplies it.
  const Bytes donor = fixture("donor.ttf");
  const std::vector<DonorView> donors = {{"donor.ttf", donor}};
  auto filled = build(input, kSmallMapping, donors);
  ASSERT_TRUE(filled.has_value()) << filled.error().message;
  EXPECT_EQ(filled->report.donor_mappings_filled, 2u);
  const auto out_font = sfnt::open_font(filled->font_data).value();
  const auto out_cmap = sfnt::read_cmap(out_font).value();
  EXPECT_EQ(sfnt::cmap_lookup(out_cmap, 0x4E01), 4u);  // the first copied glyph
  EXPECT_EQ(sfnt::cmap_lookup(out_cmap, 0x4E11), 4u);
  EXPECT_EQ(fonttools_check(filled->font_data, kOnlyGlyphsTheFontHas), "ok\n");
  EXPECT_TRUE(ots_accepts(filled->font_data));
}

TEST_F(BuildTest, MergeDropsGlyphDependentTablesEvenOutsideTheFile) {
  Bytes input = edited(fixture("lacking.ttf"), [](Tables& t) {
    t[make_tag("hdmx")] = Bytes{0, 0, 0, 0, 0, 0, 0, 0};
    t[make_tag("LTSH")] = Bytes{0, 0, 0, 3, 1, 1, 1, 0};
  });
  // hdmx now points past the end of the file. A build without donors refuses this, but here the
  // merge drops the table, so its bounds cause no error.
  set32(input, record_at(input, make_tag("hdmx")) + 8, static_cast<std::uint32_t>(input.size()));
  const Bytes donor = fixture("donor.ttf");
  const std::vector<DonorView> donors = {{"donor.ttf", donor}};
  auto built = build(input, kSmallMapping, donors);
  ASSERT_TRUE(built.has_value()) << built.error().message;
  // The removed names come back in tag byte order, uppercase first.
  EXPECT_EQ(built->report.glyph_dependent_tables_removed,
            (std::vector<std::string>{"LTSH", "hdmx"}));
  const auto tags = record_tags(built->font_data);
  EXPECT_EQ(std::count(tags.begin(), tags.end(), make_tag("hdmx")), 0);
  EXPECT_EQ(std::count(tags.begin(), tags.end(), make_tag("LTSH")), 0);
}

TEST_F(BuildTest, AllowMissingStillRunsTheMergeAndItsRefusal) {
  const Bytes useless = fixture("useless.ttf");
  const std::vector<DonorView> donors = {{"useless.ttf", useless}};
  // useless.ttf maps only U+0042, so the merge copies nothing and fails even with missing sources
  // allowed.
  EXPECT_EQ(build_error(fixture("lacking.ttf"), kSmallMapping, donors, {"New Face", true}),
            "donor merge was requested, but no usable donor glyphs were copied");
}

TEST(RemovedTableNames, FollowTagByteOrder) {
  const std::set<sfnt::Tag> tags = {make_tag("vmtx"), make_tag("hdmx"), make_tag("LTSH"),
                                    make_tag("sbix"), make_tag("vhea")};
  // Byte order puts the uppercase L of LTSH before every lowercase tag.
  EXPECT_EQ(removed_table_names(tags),
            (std::vector<std::string>{"LTSH", "hdmx", "sbix", "vhea", "vmtx"}));
  EXPECT_TRUE(removed_table_names({}).empty());
}

TEST(TableBoundsError, WritesTagText) {
  EXPECT_EQ(table_bounds_error(make_tag("hdmx")).message, "table hdmx is out of bounds");
  // Bytes outside printable ASCII are written as {0xNN}, so 0x41000A7F gives A followed by 00, 0A
  // and 7F.
  EXPECT_EQ(table_bounds_error(0x41000A7Fu).message, "table A{0x00}{0x0A}{0x7F} is out of bounds");
}

}  // namespace
}  // namespace vemo
