// The donor merge on fontTools-built fixture fonts and on real CJK fonts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "donor/merge.h"
#include "sfnt/assemble.h"
#include "sfnt/glyf.h"
#include "sfnt/reader.h"
#include "sfnt/tables.h"

namespace vemo {
namespace {

namespace fs = std::filesystem;
using ByteVec = std::vector<std::uint8_t>;
using sfnt::make_tag;

// Code points of the fixture donors (tests/fixtures/donor_fonts.py).
constexpr std::uint32_t kSimple = 0x4E00;
// Each constant is a code point that the fixture donors map to a glyph of the kind its name gives.
constexpr std::uint32_t kComposite = 0x4E01;
constexpr std::uint32_t kSameGlyph = 0x4E02;
constexpr std::uint32_t kEmpty = 0x4E03;
constexpr std::uint32_t kOther = 0x4E04;
// Only the donors with broken composites map this one; they are the cases that must fail while
// copying.
constexpr std::uint32_t kBroken = 0x4E05;
// Used where a valid donor must end up supplying nothing.
constexpr std::uint32_t kNobody = 0x9999;

// Two system fonts read only by the Real tests, which assert that both exist before using them.
const char* const kSungti = "/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf";
const char* const kDroid = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";

// Empty until fixtures() first runs, then shared by every test in the process. TearDown deletes
// the directory once all tests end.
fs::path g_fixtures;

// The fixture fonts are generated once per test process, on first use.
class FixtureEnvironment : public ::testing::Environment {
 public:
  // Runs once after all tests; nothing was generated if no test asked for fixtures.
  void TearDown() override {
    if (!g_fixtures.empty()) fs::remove_all(g_fixtures);
  }
};
// A namespace-scope initializer registers the environment before main. Google Test owns the object
// from then on and calls its TearDown at the end of the run.
[[maybe_unused]] auto* const g_environment =
    ::testing::AddGlobalTestEnvironment(new FixtureEnvironment);

// Returns std::system's raw status; the callers treat only 0 as success.
int run(const std::string& command) {
  return std::system(command.c_str());
}

// The single quotes keep a path with spaces together as one shell argument.
std::string shell_quoted(const fs::path& p) {
  // Appended, not "+": GCC 12 at -O3 warns falsely on a literal + a temporary string.
  return std::string("'").append(p.string()).append("'");
}

// Lazily generates every fixture font on the first call. The directory name includes the process
// id, so separate test processes never share one. The path is stored even when generation fails,
// so later calls record no second failure and simply find missing files.
const fs::path& fixtures() {
  if (g_fixtures.empty()) {
    const fs::path dir =
        fs::temp_directory_path() / ("vemo_merge_fixtures_" + std::to_string(::getpid()));
    const int rc = run("/usr/bin/python3 " VEMO_SOURCE_DIR "/tests/fixtures/donor_fonts.py " +
                       shell_quoted(dir));
    if (rc != 0) ADD_FAILURE() << "fixture generation failed";
    g_fixtures = dir;
  }
  return g_fixtures;
}

// A file that cannot be opened records a failure and yields empty bytes rather than stopping the
// test.
ByteVec read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return ByteVec(std::istreambuf_iterator<char>(in), {});
}

std::string text_of(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Names containing "cff" are CFF fixtures stored as .otf, all others .ttf; label_of applies the
// same rule so messages name the same file.
ByteVec fixture(const std::string& name) {
  const bool otf = name.find("cff") != std::string::npos;
  return read_file(fixtures() / (name + (otf ? ".otf" : ".ttf")));
}

std::string label_of(const std::string& name) {
  return name + (name.find("cff") != std::string::npos ? ".otf" : ".ttf");
}

// Donor fonts by fixture name, labelled by their file names.
struct Donors {
  std::vector<std::string> labels;
  std::vector<ByteVec> data;
  std::vector<DonorView> views;

  // The name "png" stands for a short byte string that is no font, labelled png.ttf by label_of.
  // The views refer to elements of labels and data, so they are built in a second loop after both
  // vectors have stopped growing and can no longer reallocate.
  explicit Donors(const std::vector<std::string>& names) {
    for (const std::string& n : names) {
      labels.push_back(label_of(n));
      data.push_back(n == "png" ? ByteVec{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0}
                                : fixture(n));
    }
    for (std::size_t i = 0; i < names.size(); ++i) views.push_back({labels[i], data[i]});
  }
};

// The main font and the donors are locals, so callers may use only the result's counts, tables,
// maps and messages. glyf_main points into the main font's bytes, so tests that read it keep the
// main font alive themselves.
Result<DonorMerge> merge(const std::string& main, const std::vector<std::string>& donors,
                         const std::set<std::uint32_t>& missing) {
  const ByteVec main_font = fixture(main);
  const Donors d(donors);
  return merge_donors(main_font, d.views, missing);
}

// Big-endian, as sfnt stores integers: bytes 0x03 0xE8 give 1000.
std::uint16_t u16_at(const ByteVec& b, std::size_t offset) {
  return std::uint16_t(b[offset] << 8 | b[offset + 1]);
}

// The merged glyf in one piece: the main glyphs, then the copied ones.
ByteVec whole_glyf(const DonorMerge& m) {
  // Loca offsets index into this concatenation. glyf_main is a view into the main font, so it is
  // copied here before the added glyphs are appended.
  ByteVec glyf(m.glyf_main.begin(), m.glyf_main.end());
  glyf.insert(glyf.end(), m.glyf.begin(), m.glyf.end());
  return glyf;
}

// The main font with the merged tables in place, as the build assembles it.
ByteVec assemble(const ByteVec& main_font, const DonorMerge& m) {
  const auto font = sfnt::open_font(main_font).value();
  sfnt::FontAssembler assembler;
  for (const sfnt::TableRecord& r : font.records) {
    // DSIG is dropped along with the tables the merge removed, because the merged bytes no longer
    // match any signature.
    if (r.tag == make_tag("DSIG") || m.removed_tables.contains(r.tag)) continue;
    sfnt::assembler_add_raw_table(assembler, r.tag, *sfnt::table_data(font, r.tag));
  }
  sfnt::assembler_add_raw_table(assembler, make_tag("glyf"), whole_glyf(m));
  sfnt::assembler_add_raw_table(assembler, make_tag("loca"), m.loca);
  sfnt::assembler_add_raw_table(assembler, make_tag("head"), m.head);
  sfnt::assembler_add_raw_table(assembler, make_tag("hhea"), m.hhea);
  sfnt::assembler_add_raw_table(assembler, make_tag("hmtx"), m.hmtx);
  sfnt::assembler_add_raw_table(assembler, make_tag("maxp"), m.maxp);
  // The merge gives no post when the main font has none.
  if (m.post) sfnt::assembler_add_raw_table(assembler, make_tag("post"), *m.post);
  return sfnt::assemble_font_file(assembler).value();
}

// Checks the assembled merge with fontTools and ots-sanitize; `donor_index` tells which donor
// supplied each filled code point.
void check_with_fonttools(const std::string& name, const fs::path& main_path,
                          const ByteVec& main_font, const std::vector<std::string>& donor_paths,
                          const DonorMerge& m,
                          const std::map<std::uint32_t, std::size_t>& donor_index) {
  // All three files share the per-process fixture directory, and `name` keeps each check's files
  // apart.
  const fs::path merged = fixtures() / (name + "_merged.ttf");
  const fs::path filled = fixtures() / (name + "_filled.txt");
  const fs::path log = fixtures() / (name + "_check.log");
  const ByteVec bytes = assemble(main_font, m);
  std::ofstream(merged, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  {
    std::ofstream out(filled);
    // Each line is the code point, the new glyph id and the donor index. at() throws on a code
    // point without an index, so callers must cover every filled code point.
    for (const auto& [cp, gid] : m.filled)
      out << cp << ' ' << gid << ' ' << donor_index.at(cp) << '\n';
  }
  std::string command = "/usr/bin/python3 " VEMO_SOURCE_DIR "/tests/fixtures/donor_check.py " +
                        shell_quoted(merged) + ' ' + shell_quoted(main_path) + ' ' +
                        shell_quoted(filled);
  for (const std::string& d : donor_paths) command += ' ' + shell_quoted(d);
  // Both tools write to the same log. Each failure message reads it right after its own run, so it
  // shows that tool's output.
  EXPECT_EQ(run(command + " > " + shell_quoted(log) + " 2>&1"), 0) << text_of(log);
  EXPECT_EQ(run("ots-sanitize " + shell_quoted(merged) + " > " + shell_quoted(log) + " 2>&1"), 0)
      << text_of(log);
}

TEST(MergeDonors, FillsFromTheFirstDonorThatHasEachCodePoint) {
  // No donor maps kNobody, so it stays missing and never appears in filled.
  const std::set<std::uint32_t> missing = {kSimple, kComposite, kSameGlyph,
                                           kEmpty,  kOther,     kNobody};
  const ByteVec main_font = fixture("main");
  const Donors donors({"donor_2048", "donor_1000"});
  const DonorMerge m = merge_donors(main_font, donors.views, missing).value();

  // donor_2048 in code point order: simple (2), its composite's component "part" (3), the
  // composite (4), the empty glyph (5); donor_1000: other (6). donor_1000 also maps kSimple,
  // which the earlier donor already supplied.
  EXPECT_EQ(m.filled,
            (std::map<std::uint32_t, std::uint32_t>{
                {kSimple, 2}, {kComposite, 4}, {kSameGlyph, 2}, {kEmpty, 5}, {kOther, 6}}));
  EXPECT_EQ(m.glyphs_added, 5u);
  EXPECT_EQ(m.mappings_filled, 5u);
  EXPECT_EQ(m.fonts_used, 2u);
  EXPECT_EQ(m.scaled_fonts, 1u);
  EXPECT_EQ(m.hints_stripped, 2u);  // simple and part; the composite's own not counted
  EXPECT_TRUE(m.removed_tables.empty());

  // maxp numGlyphs sits at offset 4: the main font's 2 glyphs plus 5 added make 7.
  EXPECT_EQ(u16_at(m.maxp, 4), 7);
  EXPECT_EQ(u16_at(m.maxp, 28), 4);  // maxComponentElements of donor_2048
  // hhea numberOfHMetrics sits at offset 34. All 7 glyphs get long metrics, hence 7 × 4 bytes of
  // hmtx.
  EXPECT_EQ(u16_at(m.hhea, 34), 7);
  EXPECT_EQ(m.hmtx.size(), 7u * 4);
  ASSERT_TRUE(m.post.has_value());
  ASSERT_EQ(m.post->size(), 32u);
  // Version 3.0, a header alone with no glyph names, which is why the table is exactly 32 bytes.
  EXPECT_EQ(u16_at(*m.post, 0), 3);
  EXPECT_EQ(u16_at(*m.post, 2), 0);

  // The merged loca in the format head names; the main glyphs' bytes are unchanged.
  const sfnt::LocaView loca{m.loca, u16_at(m.head, 50) == 1};
  // One entry per glyph plus the terminal offset.
  ASSERT_EQ(loca.size(), 8u);
  const auto main_parsed = sfnt::open_font(main_font).value();
  const sfnt::Bytes main_glyf = *sfnt::table_data(main_parsed, make_tag("glyf"));
  // The main glyphs are borrowed from the main font, not copied.
  EXPECT_EQ(m.glyf_main.data(), main_glyf.data());
  EXPECT_EQ(m.glyf_main.size(), main_glyf.size());
  const ByteVec glyf = whole_glyf(m);
  // The terminal entry is the length of the whole merged glyf.
  EXPECT_EQ(loca.entry(7), glyf.size());
  EXPECT_EQ(loca.entry(5), loca.entry(6));  // the empty glyph

  // The simple glyph, 2048 -> 1000 units per em.
  const auto simple = sfnt::loca_glyph(loca, 2, glyf).value();
  const auto g =
      std::get<sfnt::SimpleGlyph>(sfnt::glyph_to_editable(sfnt::parse_glyph(simple).value()));
  EXPECT_EQ(g.contours, (std::vector<sfnt::Contour>{
                            {{-500, -1, true}, {500, 3, true}, {500, 733, true}, {2, 732, true}}}));
  // advance 2047 -> 1000, lsb -1024 -> -500
  EXPECT_EQ(u16_at(m.hmtx, 8), 1000);
  EXPECT_EQ(std::int16_t(u16_at(m.hmtx, 10)), -500);

  // The head box now covers the simple glyph's (-500, -1, 500, 733).
  EXPECT_LE(std::int16_t(u16_at(m.head, 36)), -500);
  EXPECT_GE(std::int16_t(u16_at(m.head, 42)), 733);

  check_with_fonttools(
      "fixtures", fixtures() / "main.ttf", main_font,
      {(fixtures() / "donor_2048.ttf").string(), (fixtures() / "donor_1000.ttf").string()}, m,
      {{kSimple, 0}, {kComposite, 0}, {kSameGlyph, 0}, {kEmpty, 0}, {kOther, 1}});
}

TEST(MergeDonors, LaterDonorsAreNeverRead) {
  // kOther is filled by the first donor, after which nothing is missing. The success shows that
  // the CFF donor and the non-font, both of which would be refused, were never parsed.
  const auto m = merge("main", {"donor_1000", "donor_cff", "png"}, {kOther}).value();
  EXPECT_EQ(m.fonts_used, 1u);
  EXPECT_EQ(m.scaled_fonts, 0u);
  EXPECT_EQ(m.glyphs_added, 1u);
}

TEST(MergeDonors, ValidDonorThatSuppliesNothingIsNotCounted) {
  // donor_2048 is read but lacks kOther. scaled_fonts 0 shows that the unscaled donor_1000
  // supplied it, as glyph 2, the first added.
  const auto m = merge("main", {"donor_2048", "donor_1000"}, {kOther}).value();
  EXPECT_EQ(m.fonts_used, 1u);
  EXPECT_EQ(m.scaled_fonts, 0u);
  EXPECT_EQ(m.filled.at(kOther), 2u);
}

TEST(MergeDonors, FirstAnsweringSubtableDecides) {
  // donor_zero_first answers glyph 0 for kSimple in its first subtable, so donor_2048 supplies
  // it; its advance 2047 (2048 units per em) tells the two apart.
  const auto m = merge("main", {"donor_zero_first", "donor_2048"}, {kSimple}).value();
  EXPECT_EQ(m.fonts_used, 1u);
  EXPECT_EQ(m.scaled_fonts, 1u);
  EXPECT_EQ(m.filled.at(kSimple), 2u);
  EXPECT_EQ(u16_at(m.hmtx, 8), 1000);
}

TEST(MergeDonors, RemovedTablesInTagOrder) {
  struct Case {
    std::string main;
    std::vector<std::string> tags;
  };
  const Case cases[] = {
      {"main_hdmx_vmtx", {"hdmx", "vmtx"}},
      {"main_vhea_sbix_ltsh", {"LTSH", "sbix", "vhea"}},
  };
  for (const Case& c : cases) {
    const auto m = merge(c.main, {"donor_1000"}, {kOther}).value();
    std::vector<std::string> tags;
    // Tags come out in byte order, so upper-case LTSH sorts before sbix and vhea.
    for (sfnt::Tag t : m.removed_tables) tags.push_back(sfnt::tag_text(t));
    EXPECT_EQ(tags, c.tags) << c.main;
  }
}

TEST(MergeDonors, NoPostTableGivesNoPost) {
  EXPECT_FALSE(merge("main_nopost", {"donor_1000"}, {kOther}).value().post.has_value());
}

TEST(MergeDonors, OddTerminalOffsetIsPaddedAndTrailingEmptyGlyphsStayEmpty) {
  const ByteVec main_font = fixture("main_odd");
  const auto main_parsed = sfnt::open_font(main_font).value();
  const auto main_loca = sfnt::read_loca(main_parsed).value();
  // The main glyphs end on an odd offset; the merge pads one zero byte so the copied glyph starts
  // on an even one.
  const std::uint32_t terminal = main_loca.entry(4);
  ASSERT_EQ(terminal % 2, 1u);

  const Donors donors({"donor_1000"});
  const auto m = merge_donors(main_font, donors.views, {kOther}).value();
  const sfnt::LocaView loca{m.loca, u16_at(m.head, 50) == 1};
  ASSERT_EQ(loca.size(), 6u);
  EXPECT_EQ(loca.entry(1), main_loca.entry(1));
  EXPECT_EQ(loca.entry(2), terminal + 1);  // glyph A takes the zero byte
  EXPECT_EQ(loca.entry(3), terminal + 1);  // space and nbsp stay empty
  EXPECT_EQ(loca.entry(4), terminal + 1);
  EXPECT_EQ(m.glyf_main.size(), terminal);
  const ByteVec glyf = whole_glyf(m);
  EXPECT_EQ(glyf[terminal], 0);
  EXPECT_GT(loca.entry(5), loca.entry(4));  // the copied glyph starts at the even offset
  // Glyph 4 is the copied glyph; it must still parse at its padded offset.
  EXPECT_TRUE(sfnt::parse_glyph(sfnt::loca_glyph(loca, 4, glyf).value()).has_value());
}

TEST(MergeDonors, ExtraLocaEntriesAndGlyfBytesAreDropped) {
  // This fixture's loca has more entries than numGlyphs + 1, and its glyf has bytes past the
  // terminal offset.
  const ByteVec main_font = fixture("main_extra_loca");
  const auto main_parsed = sfnt::open_font(main_font).value();
  const std::uint32_t terminal = sfnt::read_loca(main_parsed).value().entry(2);
  const Donors donors({"donor_1000"});
  const auto m = merge_donors(main_font, donors.views, {kOther}).value();
  const sfnt::LocaView loca{m.loca, u16_at(m.head, 50) == 1};
  // Two main glyphs, one copied glyph and the terminal entry; the extra entries are gone.
  ASSERT_EQ(loca.size(), 4u);
  EXPECT_EQ(loca.entry(2), terminal);
  EXPECT_EQ(m.glyf_main.size(), terminal);
  EXPECT_EQ(whole_glyf(m).size(), loca.entry(3));
}

TEST(MergeDonors, MainFontRefusals) {
  struct Case {
    std::string main;
    std::string message;
  };
  const Case cases[] = {
      {"main_variable",
       "main font is a variable font (tables: fvar, gvar); donor merge currently requires static "
       "TrueType fonts"},
      {"main_cff",
       "main font has no glyf table; donor merge currently supports TrueType glyf "
       "outlines only"},
      {"main_no_hmtx",
       "main font has no hmtx table; donor merge currently supports TrueType glyf "
       "outlines only"},
      {"main_maxp5", "cannot parse main maxp table: An offset was out of bounds"},
      {"main_head53", "cannot parse main head table: An offset was out of bounds"},
      {"main_upem0", "main font has unitsPerEm=0"},
      {"main_loca_odd",
       "cannot parse main loca table: Specified array length not a multiple of item size"},
      {"main_loca_short", "main loca table is shorter than maxp.numGlyphs or is not ascending"},
      {"main_loca_descending",
       "main loca table is shorter than maxp.numGlyphs or is not ascending"},
      {"main_empty_loca", "main loca entry 0 is missing"},
      {"main_no_glyphs", "main font has no glyphs (maxp.numGlyphs=0)"},
      {"main_hhea_short", "cannot parse main font hmtx: An offset was out of bounds"},
      {"main_no_long_metrics", "main font hmtx has no long metrics"},
      {"main_maxp6", "donor merge requires TrueType maxp version 1.0 tables (donor_1000.ttf)"},
      {"main_post31", "post table is truncated: 31 bytes, need at least 32"},
      {"main_65535", "merged font would exceed the TrueType limit of 65535 glyphs"},
  };
  for (const Case& c : cases) {
    // donor_1000 can supply kOther, so every failure here comes from the main font.
    const auto m = merge(c.main, {"donor_1000"}, {kOther});
    ASSERT_FALSE(m.has_value()) << c.main;
    EXPECT_EQ(m.error().message, c.message) << c.main;
  }
}

TEST(MergeDonors, MainFontThatIsNoFont) {
  const Donors donors({"donor_1000"});
  // Three bytes are shorter than any sfnt header, so parsing fails on bounds. The second buffer is
  // long enough but carries no sfnt version.
  const ByteVec three = {'t', 't', 'c'};
  EXPECT_EQ(merge_donors(three, donors.views, {kOther}).error().message,
            "cannot parse main OpenType font: An offset was out of bounds");
  const ByteVec png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0};
  EXPECT_EQ(merge_donors(png, donors.views, {kOther}).error().message,
            "cannot parse main OpenType font: Invalid sfnt version 0x89504E47");
}

TEST(MergeDonors, GlyfShorterThanTheTerminalOffset) {
  const ByteVec main_font = fixture("main_glyf_short");
  const auto font = sfnt::open_font(main_font).value();
  // numGlyphs is 2 here, so entry 2 is the terminal offset.
  const std::uint32_t terminal = sfnt::read_loca(font).value().entry(2);
  const std::size_t glyf = sfnt::table_data(font, make_tag("glyf"))->size();
  ASSERT_LT(glyf, terminal);
  const Donors donors({"donor_1000"});
  EXPECT_EQ(merge_donors(main_font, donors.views, {kOther}).error().message,
            "main loca terminal offset " + std::to_string(terminal) + " exceeds glyf length " +
                std::to_string(glyf));
}

TEST(MergeDonors, DonorRefusals) {
  struct Case {
    std::vector<std::string> donors;
    std::set<std::uint32_t> missing;
    std::string message;
  };
  const std::set<std::uint32_t> other = {kOther};
  const std::set<std::uint32_t> nobody = {kNobody};
  const Case cases[] = {
      {{"donor_variable"},
       other,
       "donor_variable.ttf is a variable font (tables: fvar, gvar); donor merge currently "
       "requires static TrueType fonts"},
      {{"donor_cff"},
       other,
       "donor_cff.otf has no glyf table; donor merge currently supports TrueType glyf outlines "
       "only"},
      // A donor that would supply nothing is still validated in full.
      {{"donor_1000_other_only", "donor_no_hmtx"},
       nobody,
       "donor_no_hmtx.ttf has no hmtx table; donor merge currently supports TrueType glyf "
       "outlines only"},
      {{"png"}, other, "cannot parse donor png.ttf as OpenType: Invalid sfnt version 0x89504E47"},
      {{"donor_no_cmap"},
       other,
       "cannot parse donor donor_no_cmap.ttf cmap: the cmap table is "
       "missing"},
      {{"donor_cmap2"},
       other,
       "cannot parse donor donor_cmap2.ttf cmap: An offset was out of "
       "bounds"},
      {{"donor_maxp5"},
       other,
       "cannot parse donor donor_maxp5.ttf maxp: An offset was out of "
       "bounds"},
      {{"donor_head53"},
       other,
       "cannot parse donor donor_head53.ttf head: An offset was out of "
       "bounds"},
      {{"donor_upem0"}, other, "donor donor_upem0.ttf has unitsPerEm=0"},
      {{"donor_loca_odd"},
       other,
       "cannot parse donor donor_loca_odd.ttf loca: Specified array length not a multiple of "
       "item size"},
      {{"donor_hhea_short"},
       other,
       "cannot parse donor donor_hhea_short.ttf hmtx: An offset was out of bounds"},
      {{"donor_loca_short"},
       other,
       "donor donor_loca_short.ttf loca table is shorter than maxp.numGlyphs or is not ascending"},
      {{"donor_no_long_metrics"}, other, "donor_no_long_metrics.ttf hmtx has no long metrics"},
      {{"donor_maxp6"},
       other,
       "donor merge requires TrueType maxp version 1.0 tables (donor_maxp6.ttf)"},
      {{"donor_glyf_short"},
       other,
       "cannot read donor donor_glyf_short.ttf glyph 1: An offset was out of bounds"},
      {{"donor_self_cycle"},
       {kBroken},
       "donor donor_self_cycle.ttf has a composite glyph cycle at gid 2"},
      {{"donor_ab_cycle"},
       {kBroken},
       "donor donor_ab_cycle.ttf has a composite glyph cycle at gid 2"},
      {{"donor_out_of_range"},
       {kBroken},
       "donor donor_out_of_range.ttf references out-of-range glyph 9 (numGlyphs=4)"},
      {{"donor_1000_other_only"},
       nobody,
       "donor merge was requested, but no usable donor glyphs were copied"},
  };
  for (const Case& c : cases) {
    const auto m = merge("main", c.donors, c.missing);
    // The last donor listed is the one each case expects to fail, so it labels the failure.
    ASSERT_FALSE(m.has_value()) << c.donors.back();
    EXPECT_EQ(m.error().message, c.message) << c.donors.back();
  }
}

// U+4E00 up to U+4FFF is 512 code points; with the middle dot and the em dash that makes 514.
std::set<std::uint32_t> cjk_block_and_punctuation() {
  std::set<std::uint32_t> s = {0x00B7, 0x2014};
  for (std::uint32_t cp = 0x4E00; cp < 0x5000; ++cp) s.insert(cp);
  return s;
}

TEST(MergeDonors, RealDonorsSurviveDecodingWithFontTools) {
  ASSERT_TRUE(fs::exists(kSungti) && fs::exists(kDroid)) << "fonts-arphic-gbsn00lp and "
                                                            "fonts-droid-fallback are needed";
  const ByteVec main_font = fixture("main");
  const ByteVec sungti = read_file(kSungti);
  const ByteVec droid = read_file(kDroid);
  const std::vector<DonorView> donors = {{"gbsn00lp.ttf", sungti}, {"droid.ttf", droid}};
  const std::set<std::uint32_t> missing = cjk_block_and_punctuation();
  const DonorMerge m = merge_donors(main_font, donors, missing).value();
  EXPECT_EQ(m.fonts_used, 2u);
  EXPECT_EQ(m.scaled_fonts, 2u);

  // Which donor supplied what: the first whose cmap has the code point.
  const auto sungti_font = sfnt::open_font(sungti).value();
  const auto sungti_cmap = sfnt::read_cmap(sungti_font).value();
  std::map<std::uint32_t, std::size_t> index;
  std::size_t from_droid = 0;
  for (const auto& [cp, gid] : m.filled) {
    // Glyph 0 counts as not covered, matching the rule that the first answering subtable decides:
    // a 0 answer passes the code point to the next donor.
    const auto g = sfnt::cmap_lookup(sungti_cmap, cp, sfnt::declared_glyph_count(sungti_font));
    index[cp] = g && *g != 0 ? 0 : 1;
    // index is 0 or 1, so the sum counts the code points the second donor filled.
    from_droid += index[cp];
  }
  EXPECT_GT(from_droid, 100u);  // Droid supplies the code points outside GB 2312, many composite
  // The rest came from the first donor.
  EXPECT_GT(m.filled.size() - from_droid, 200u);
  check_with_fonttools("real_1000", fixtures() / "main.ttf", main_font, {kSungti, kDroid}, m,
                       index);
}

TEST(MergeDonors, RealCompositesIntoA2048UnitFont) {
  const ByteVec main_font = fixture("main_2048");
  const ByteVec droid = read_file(kDroid);
  const std::vector<DonorView> donors = {{"droid.ttf", droid}};
  // The donor is scaled up into a main font with 2048 units per em.
  const DonorMerge m = merge_donors(main_font, donors, cjk_block_and_punctuation()).value();
  EXPECT_EQ(m.scaled_fonts, 1u);
  // Composite glyphs bring their components, so more glyphs are added than code points are filled.
  EXPECT_GT(m.glyphs_added, m.mappings_filled);  // components came along
  std::map<std::uint32_t, std::size_t> index;
  // Only one donor, so every filled code point has index 0.
  for (const auto& [cp, gid] : m.filled) index[cp] = 0;
  check_with_fonttools("real_2048", fixtures() / "main_2048.ttf", main_font, {kDroid}, m, index);
}

}  // namespace
}  // namespace vemo
