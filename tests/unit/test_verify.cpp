/*
 * Tests verify_generated_font, which checks a finished font against resolved code point pairs and
 * returns its first problem as a message. A suite-wide setup runs a fontTools script once, writes
 * three fixture fonts to a temporary directory and loads their bytes. Each negative case splits a
 * fixture into a map from tag to table bytes, edits that map, reassembles a font and compares the
 * exact message, so that one broken rule is tested at a time. The last test checks
 * has_windows_family_name on hand-built name records.
 */
#include "remap/verify.h"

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
#include <string>
#include <vector>

#include "sfnt/assemble.h"
#include "sfnt/reader.h"

namespace vemo {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Tables = std::map<sfnt::Tag, Bytes>;
using sfnt::make_tag;

// Glyph order of plain.ttf: .notdef, A, B, C, D, ideo, space (space has no outline).
constexpr std::uint32_t kIdeo = 5;
constexpr std::uint32_t kSpace = 6;
// These must agree with the glyph order the fixture script gives plain.ttf. kNumGlyphs is the
// count maxp declares, so a correct loca has eight entries.
constexpr std::uint16_t kNumGlyphs = 7;

// Takes the source tree and the output directory as arguments. plain.ttf gets bit 17 of
// ulCodePageRange1 and an empty space glyph. zero.ttf is plain.ttf with an extra format 6 subtable
// placed first. cff.otf has CFF outlines for three glyphs and no glyf or loca tables.
const char* kFixtureScript = R"PY(
import sys
sys.path.insert(0, sys.argv[1] + '/tests/fixtures')
from fonts import build_ttf
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables._c_m_a_p import cmap_format_6
from fontTools.ttLib.tables._g_l_y_f import Glyph

out = sys.argv[2]
cmap = {0x41: 'A', 0x42: 'B', 0x43: 'C', 0x44: 'D', 0x4E00: 'ideo', 0x5B57: 'ideo',
        0x3000: 'space', 0x3001: 'space'}
build_ttf(out + '/plain.ttf', cmap, family='Verify Sans')
f = TTFont(out + '/plain.ttf')
f['glyf']['space'] = Glyph()
f['OS/2'].ulCodePageRange1 |= 1 << 17
f.save(out + '/plain.ttf')

# A (0,0) format 6 subtable, listed first, answers U+0042 with glyph 0.
st = cmap_format_6(6)
st.platformID, st.platEncID, st.language = 0, 0, 0
st.cmap = {0x42: '.notdef'}
f['cmap'].tables.insert(0, st)
f.save(out + '/zero.ttf')

names = ['.notdef', 'A', 'ideo']
fb = FontBuilder(1000, isTTF=False)
fb.setupGlyphOrder(names)
fb.setupCharacterMap({0x41: 'A', 0x4E00: 'ideo', 0x5B57: 'ideo'})
charstrings = {}
for n in names:
    pen = T2CharStringPen(500, None)
    pen.moveTo((0, 0)); pen.lineTo((0, 500)); pen.lineTo((500, 500)); pen.closePath()
    charstrings[n] = pen.getCharString()
fb.setupCFF('VerifyCff', {'FullName': 'VerifyCff'}, charstrings, {})
fb.setupHorizontalMetrics({n: (500, 0) for n in names})
fb.setupHorizontalHeader(ascent=800, descent=-200)
fb.setupNameTable({'familyName': 'Verify Sans', 'styleName': 'Regular'})
fb.setupOS2(ulCodePageRange1=1 << 17)
fb.setupPost()
fb.save(out + '/cff.otf')
)PY";

// A file that cannot be opened yields an empty vector, because the failed stream gives an empty
// iterator range.
Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class VerifyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The random suffix keeps separate runs from writing into the same directory.
    dir_ = fs::temp_directory_path() / ("vemo_verify_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "fixtures.py") << kFixtureScript;
    const std::string command = "/usr/bin/python3 " + (dir_ / "fixtures.py").string() + " " +
                                VEMO_SOURCE_DIR + " " + dir_.string();
    // Needs python3 at that path with fontTools and the fonts helper under tests/fixtures. A
    // nonzero exit fails the suite before any fixture is read.
    ASSERT_EQ(std::system(command.c_str()), 0);
    plain_ = read_file(dir_ / "plain.ttf");
    zero_ = read_file(dir_ / "zero.ttf");
    cff_ = read_file(dir_ / "cff.otf");
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // Copies every table listed in the directory into the map. Problems are recorded as test
  // failures rather than aborting, and a font whose records cannot be listed yields an empty map.
  static Tables tables_of(const Bytes& font) {
    auto opened = sfnt::open_font(font);
    EXPECT_TRUE(opened.has_value());
    Tables tables;
    const auto records = sfnt::list_table_records(*opened);
    EXPECT_TRUE(records.has_value());
    if (!records) return tables;
    for (const sfnt::TableRecord& record : *records) {
      auto data = sfnt::table_data(*opened, record.tag);
      tables[record.tag] = Bytes(data->begin(), data->end());
    }
    return tables;
  }

  // Tables are added in the map's tag order. A failed assembly records a failure and returns an
  // empty font, which the verifier then refuses to parse.
  static Bytes assemble(const Tables& tables) {
    sfnt::FontAssembler assembler;
    for (const auto& [tag, data] : tables) sfnt::assembler_add_raw_table(assembler, tag, data);
    auto file = sfnt::assemble_font_file(assembler);
    EXPECT_TRUE(file.has_value());
    return file.value_or(Bytes{});
  }

  static Bytes edited(const Bytes& font, const std::function<void(Tables&)>& edit) {
    Tables tables = tables_of(font);
    edit(tables);
    return assemble(tables);
  }

  static inline fs::path dir_;
  static inline Bytes plain_;
  static inline Bytes zero_;
  static inline Bytes cff_;
};

// Big-endian accessors with no bounds checks, so callers must stay inside the table; set16 keeps
// only the low 16 bits of v.
std::uint16_t get16(const Bytes& t, std::size_t at) {
  return static_cast<std::uint16_t>((t[at] << 8) | t[at + 1]);
}

void set16(Bytes& t, std::size_t at, std::uint32_t v) {
  t[at] = static_cast<std::uint8_t>(v >> 8);
  t[at + 1] = static_cast<std::uint8_t>(v);
}

// Loca entries as offsets, whatever the format.
std::uint32_t loca_at(const Tables& t, std::size_t i) {
  // Offset 50 of head is indexToLocFormat. A value of 1 means 32-bit entries; otherwise entries
  // are 16-bit and store the offset halved, so a stored 0x0010 means byte 32.
  const bool long_format = get16(t.at(make_tag("head")), 50) == 1;
  const Bytes& loca = t.at(make_tag("loca"));
  if (!long_format) return 2u * get16(loca, 2 * i);
  return (std::uint32_t{get16(loca, 4 * i)} << 16) | get16(loca, 4 * i + 2);
}

void set_loca(Tables& t, std::size_t i, std::uint32_t offset) {
  const bool long_format = get16(t.at(make_tag("head")), 50) == 1;
  Bytes& loca = t.at(make_tag("loca"));
  if (!long_format) {
    // Short entries hold half the offset, so an odd offset loses its low bit here.
    set16(loca, 2 * i, offset / 2);
  } else {
    set16(loca, 4 * i, offset >> 16);
    set16(loca, 4 * i + 2, offset & 0xFFFF);
  }
}

std::size_t loca_entry_size(const Tables& t) {
  return get16(t.at(make_tag("head")), 50) == 1 ? 4 : 2;
}

const std::vector<ResolvedEntry> kHonoured = {
    {{0x4E00, 0x5B57}, kIdeo}, {{0x3000, 0x3001}, kSpace},  // an empty glyph passes
};

std::string verify_message(const Bytes& font, std::span<const ResolvedEntry> entries,
                           std::string_view face = "Verify Sans") {
  // The default face is the family name the fixture script gives its fonts.
  auto verified = verify_generated_font(font, entries, face);
  return verified ? std::string("ok") : verified.error().message;
}

TEST_F(VerifyTest, AcceptsHonouredMapping) {
  EXPECT_EQ(verify_message(plain_, kHonoured), "ok");
  // An empty entry list is accepted as well.
  EXPECT_EQ(verify_message(plain_, {}), "ok");
}

struct MappingCase {
  ResolvedEntry entry;
  std::string message;
};

// The source code point is checked first and must already map to the expected glyph; only then is
// the target checked. An unmapped code point is reported as None and a mapped one as Some(gid).
TEST_F(VerifyTest, ReportsTheFirstUnhonouredEntry) {
  const std::vector<MappingCase> cases = {
      // The source lookup finds nothing: reported before the target is looked at.
      {{{0x4E03, 0x4E09}, 1},
       "generated source verification failed for \xE4\xB8\x83(U+4E03) -> \xE4\xB8\x89(U+4E09): "
       "expected gid 1, got None"},
      {{{0x41, 0x43}, 2},
       "generated source verification failed for A(U+0041) -> C(U+0043): "
       "expected gid 2, got Some(1)"},
      {{{0x4E00, 0x43}, kIdeo},
       "generated mapping verification failed for \xE4\xB8\x80(U+4E00) "
       "-> C(U+0043): expected gid 5, got Some(3)"},
      {{{0x4E00, 0x4E09}, kIdeo},
       "generated mapping verification failed for "
       "\xE4\xB8\x80(U+4E00) -> \xE4\xB8\x89(U+4E09): expected gid 5, "
       "got None"},
  };
  for (const MappingCase& c : cases) {
    // A good entry before the faulty one does not hide it.
    const std::vector<ResolvedEntry> entries = {kHonoured[0], c.entry};
    EXPECT_EQ(verify_message(plain_, entries), c.message);
  }
}

// In zero.ttf the first subtable maps U+0042 to glyph 0, and that answer wins over glyph 2 from
// the other subtables. Glyph 0 counts as found, so the first check fails with Some(0) against 5,
// and expecting 0 passes.
TEST_F(VerifyTest, GlyphZeroIsAnAnswerLikeAnyOther) {
  const std::vector<ResolvedEntry> entries = {{{0x4E00, 0x42}, kIdeo}};
  EXPECT_EQ(verify_message(zero_, entries),
            "generated mapping verification failed for \xE4\xB8\x80(U+4E00) -> B(U+0042): "
            "expected gid 5, got Some(0)");
  const std::vector<ResolvedEntry> zero_source = {{{0x42, 0x42}, 0}};
  EXPECT_EQ(verify_message(zero_, zero_source), "ok");
}

TEST_F(VerifyTest, RefusesUnreadableFont) {
  Bytes bad_version = plain_;
  bad_version[0] = 'A';
  bad_version[1] = 'B';
  bad_version[2] = 'C';
  bad_version[3] = 'D';
  // The first four bytes are read as a big-endian version and printed in hex, here the four ASCII
  // letters written above.
  EXPECT_EQ(verify_message(bad_version, kHonoured),
            "generated font cannot be parsed: Invalid sfnt version 0x41424344");
  // The generated font is not tested for a collection signature: it fails as a bad version.
  Bytes collection = plain_;
  std::copy_n("ttcf", 4, collection.begin());
  EXPECT_EQ(verify_message(collection, kHonoured),
            "generated font cannot be parsed: Invalid sfnt version 0x74746366");
  // Eleven bytes cannot hold the 12-byte sfnt header.
  EXPECT_EQ(verify_message(Bytes(plain_.begin(), plain_.begin() + 11), kHonoured),
            "generated font cannot be parsed: An offset was out of bounds");
  EXPECT_EQ(verify_message(edited(plain_, [](Tables& t) { t.erase(make_tag("cmap")); }), kHonoured),
            "generated cmap cannot be parsed: the cmap table is missing");
}

struct EditCase {
  const char* what;
  std::function<void(Tables&)> edit;
  std::string message;
};

// Sets the table's length. t.at throws if the tag is absent, so the table must exist.
void truncate_table(Tables& t, const char (&tag)[5], std::size_t length) {
  t.at(make_tag(tag)).resize(length);
}

// head and hhea failures are reported under loca and hmtx, the tables whose reading depends on
// them.
TEST_F(VerifyTest, ChecksGlyphTablesAgainstEachOther) {
  // Each short length cuts a needed field: maxp at 5 bytes cuts numGlyphs at offset 4, and hhea at
  // 35 cuts numberOfHMetrics at 34. head at 53 is one byte short of its 54 bytes, though offset 50
  // is still inside.
  const std::vector<EditCase> cases = {
      {"maxp missing", [](Tables& t) { t.erase(make_tag("maxp")); },
       "generated maxp cannot be parsed: the maxp table is missing"},
      {"maxp short", [](Tables& t) { truncate_table(t, "maxp", 5); },
       "generated maxp cannot be parsed: An offset was out of bounds"},
      {"head missing", [](Tables& t) { t.erase(make_tag("head")); },
       "generated loca cannot be parsed: the head table is missing"},
      {"head short", [](Tables& t) { truncate_table(t, "head", 53); },
       "generated loca cannot be parsed: An offset was out of bounds"},
      {"loca missing", [](Tables& t) { t.erase(make_tag("loca")); },
       "generated loca cannot be parsed: the loca table is missing"},
      {"loca ragged", [](Tables& t) { t.at(make_tag("loca")).push_back(0); },
       "generated loca cannot be parsed: Specified array length not a multiple of item size"},
      {"hhea missing", [](Tables& t) { t.erase(make_tag("hhea")); },
       "generated hmtx cannot be parsed: the hhea table is missing"},
      {"hhea short", [](Tables& t) { truncate_table(t, "hhea", 35); },
       "generated hmtx cannot be parsed: An offset was out of bounds"},
      {"hmtx missing", [](Tables& t) { t.erase(make_tag("hmtx")); },
       "generated hmtx cannot be parsed: the hmtx table is missing"},
      {"loca one entry short",
       [](Tables& t) { truncate_table(t, "loca", kNumGlyphs * loca_entry_size(t)); },
       "generated loca count/order does not match maxp.numGlyphs"},
      {"loca descending",
       [](Tables& t) {
         // Swapping the start offsets of glyphs 2 and 3 makes the entries descend, because glyph 2
         // has an outline.
         const std::uint32_t a = loca_at(t, 2);
         set_loca(t, 2, loca_at(t, 3));
         set_loca(t, 3, a);
       },
       "generated loca count/order does not match maxp.numGlyphs"},
      {"no loca entries", [](Tables& t) { truncate_table(t, "loca", 0); },
       "generated loca count/order does not match maxp.numGlyphs"},
      {"hmtx one glyph short",
       [](Tables& t) {
         // One long metric, then side bearings for 5 more glyphs and an odd byte.
         set16(t.at(make_tag("hhea")), 34, 1);
         // The message reports 6 glyphs, so the odd byte left after the five side bearings counts
         // for nothing.
         truncate_table(t, "hmtx", 4 + 2 * 5 + 1);
       },
       "generated hmtx covers 6 glyphs, but maxp declares 7"},
      {"hmtx long metrics do not fit",
       [](Tables& t) { set16(t.at(make_tag("hhea")), 34, kNumGlyphs + 1); },
       "generated hmtx covers 0 glyphs, but maxp declares 7"},
      // The cmap's answer of a glyph the font does not have is no answer.
      {"glyph beyond numGlyphs", [](Tables& t) { set16(t.at(make_tag("maxp")), 4, kIdeo); },
       "generated source verification failed for 一(U+4E00) -> 字(U+5B57): expected gid 5, got "
       "None"},
      {"glyph past glyf", [](Tables& t) { truncate_table(t, "glyf", loca_at(t, kIdeo + 1) - 1); },
       "generated glyf entry 5 cannot be parsed: An offset was out of bounds"},
      {"glyph range backwards", [](Tables& t) { set_loca(t, kIdeo, loca_at(t, kIdeo + 1) + 2); },
       "generated loca count/order does not match maxp.numGlyphs"},
      {"simple glyph of 10 bytes",
       [](Tables& t) {
         // A 10-byte simple glyph is only its header, with no room for contour end points. Moving
         // entries 6 and 7 to the same end leaves the space glyph empty and keeps loca ascending.
         const std::uint32_t end = loca_at(t, kIdeo) + 10;
         set_loca(t, kIdeo + 1, end);
         set_loca(t, kIdeo + 2, end);
       },
       "generated glyf entry 5 cannot be parsed: An offset was out of bounds"},
      {"composite glyph of 10 bytes",
       [](Tables& t) {
         const std::uint32_t start = loca_at(t, kIdeo);
         set_loca(t, kIdeo + 1, start + 10);
         set_loca(t, kIdeo + 2, start + 10);
         // 0xFFFF read as signed is -1, which marks a composite. A composite with nothing after
         // its header passes.
         set16(t.at(make_tag("glyf")), start, 0xFFFF);  // numberOfContours -1
       },
       "ok"},
      {"hmtx with odd byte covers every glyph",
       [](Tables& t) {
         set16(t.at(make_tag("hhea")), 34, 1);
         // With one long metric, 4 + 2 × 6 = 16 bytes cover all 7 glyphs, and the trailing odd
         // byte is ignored.
         truncate_table(t, "hmtx", 4 + 2 * 6 + 1);
       },
       "ok"},
      {"loca longer than needed",
       [](Tables& t) {
         Bytes& loca = t.at(make_tag("loca"));
         // Repeating the final entry adds a loca entry with the same offset. The table is then
         // longer than numGlyphs + 1 needs but still ascending, and it passes.
         const Bytes last(loca.end() - static_cast<long>(loca_entry_size(t)), loca.end());
         loca.insert(loca.end(), last.begin(), last.end());
       },
       "ok"},
  };
  for (const EditCase& c : cases) {
    // Many entries share the ideograph's glyph: it is located and named once.
    const std::vector<ResolvedEntry> entries = {
        kHonoured[0], {{0x5B57, 0x4E00}, kIdeo}, kHonoured[1], {{0x41, 0x41}, 1}};
    EXPECT_EQ(verify_message(edited(plain_, c.edit), entries), c.message) << c.what;
  }
}

// With numGlyphs 0 an empty loca is in order, but every cmap answer is then out of range and reads
// as None.
TEST_F(VerifyTest, EmptyLocaPassesOnlyForNoGlyphs) {
  const Bytes font = edited(plain_, [](Tables& t) {
    truncate_table(t, "loca", 0);
    set16(t.at(make_tag("maxp")), 4, 0);
  });
  EXPECT_EQ(verify_message(font, {}), "ok");
  EXPECT_EQ(verify_message(font, kHonoured),
            "generated source verification failed for 一(U+4E00) -> 字(U+5B57): expected gid 5, "
            "got None");
}

// In cff.otf the ideograph is glyph 2. The font has no glyf or loca, and these cases pass without
// them.
TEST_F(VerifyTest, CffFontSkipsGlyphTableChecks) {
  const std::vector<ResolvedEntry> entries = {{{0x4E00, 0x5B57}, 2}};
  EXPECT_EQ(verify_message(cff_, entries), "ok");
  // Without maxp the glyph count is unknown and every answer stands.
  const Bytes no_maxp = edited(cff_, [](Tables& t) { t.erase(make_tag("maxp")); });
  EXPECT_EQ(verify_message(no_maxp, entries), "ok");
  // maxp still bounds the cmap's answers.
  const Bytes no_glyphs = edited(cff_, [](Tables& t) { set16(t.at(make_tag("maxp")), 4, 0); });
  EXPECT_EQ(verify_message(no_glyphs, entries),
            "generated source verification failed for 一(U+4E00) -> 字(U+5B57): expected gid 2, "
            "got None");
}

// ulCodePageRange1 occupies bytes 78 to 81 of OS/2, so 81 bytes lack it and 82 are enough. The
// version field at offset 0 does not decide this.
TEST_F(VerifyTest, ChecksFamilyNameAndCodePage) {
  const std::vector<EditCase> cases = {
      {"no name", [](Tables& t) { t.erase(make_tag("name")); }, "generated font has no name table"},
      {"name format 2", [](Tables& t) { set16(t.at(make_tag("name")), 0, 2); },
       "unsupported name table format 2; only formats 0 and 1 are supported"},
      {"no OS/2", [](Tables& t) { t.erase(make_tag("OS/2")); }, "generated font has no OS/2 table"},
      {"OS/2 of 81 bytes", [](Tables& t) { truncate_table(t, "OS/2", 81); },
       "generated OS/2 table has no ulCodePageRange1"},
      {"OS/2 of 82 bytes", [](Tables& t) { truncate_table(t, "OS/2", 82); }, "ok"},
      {"OS/2 version is not read", [](Tables& t) { set16(t.at(make_tag("OS/2")), 0, 0); }, "ok"},
      {"bit 17 clear",
       [](Tables& t) {
         Bytes& os2 = t.at(make_tag("OS/2"));
         // Byte 79 holds bits 23 to 16 of the big-endian field. 0xFD clears bit 1 of that byte,
         // which is bit 17, and every other bit stays set.
         os2[79] = 0xFD;
         os2[78] = os2[80] = os2[81] = 0xFF;
       },
       "generated OS/2 table does not declare Shift-JIS support"},
  };
  for (const EditCase& c : cases) {
    EXPECT_EQ(verify_message(edited(plain_, c.edit), kHonoured), c.message) << c.what;
  }
  // The message quotes the face name and escapes its inner quotes, and matching compares whole
  // names only.
  EXPECT_EQ(verify_message(plain_, kHonoured, "Other \"Quoted\" Sans"),
            "generated font does not contain Windows family face_name "
            "\"Other \\\"Quoted\\\" Sans\"");
  // A face name that is a prefix of the family does not match.
  EXPECT_EQ(verify_message(plain_, kHonoured, "Verify"),
            "generated font does not contain Windows family face_name \"Verify\"");
}

// Writes each UTF-16 code unit high byte first, one unit at a time.
Bytes be16(std::u16string_view text) {
  Bytes out;
  for (char16_t unit : text) {
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
  }
  return out;
}

struct FamilyCase {
  NameRecord record;
  bool matches;
};

// Only records with platform 3, nameID 1 and exactly equal bytes match; encoding and language do
// not matter. Each case follows a nameID 2 record with the same bytes, which must not match on its
// own.
TEST(HasWindowsFamilyName, MatchesBytesOfAnyWindowsEncodingAndLanguage) {
  const Bytes face = be16(u"Fam");
  const std::vector<FamilyCase> cases = {
      {{3, 1, 0x409, 1, face}, true},
      {{3, 10, 0x409, 1, face}, true},
      {{3, 0, 0x411, 1, face}, true},
      {{0, 3, 0, 1, face}, false},
      {{1, 0, 0, 1, face}, false},
      {{3, 1, 0x409, 4, face}, false},
      {{3, 1, 0x409, 16, face}, false},
      {{3, 1, 0x409, 1, be16(u"Fam ")}, false},
      {{3, 1, 0x409, 1, be16(u"Fa")}, false},
  };
  for (const FamilyCase& c : cases) {
    const std::vector<NameRecord> records = {{3, 1, 0x409, 2, face}, c.record};
    EXPECT_EQ(has_windows_family_name(records, face), c.matches)
        << c.record.platformID << "/" << c.record.encodingID << "/" << c.record.nameID;
  }
  EXPECT_FALSE(has_windows_family_name({}, face));
}

}  // namespace
}  // namespace vemo
