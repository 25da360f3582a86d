/*
 * Checks the sfnt assembler, which turns a map of tag-to-bytes tables into a font file. The tests
 * cover header fields, directory order, data order by flavour, padding, checksums and the head
 * checkSumAdjustment, replacing a tag, and refusals. Small helpers read big-endian fields and
 * directory records straight out of the produced bytes, so each test inspects the raw file rather
 * than going through the reader. A last test carries installed system fonts through the reader,
 * the cmap rebuild and the assembler. It then hands the result to ots-sanitize and to a fontTools
 * script, both run as child processes through popen.
 */
#include "sfnt/assemble.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sfnt/cmap_write.h"
#include "sfnt/reader.h"

namespace vemo::sfnt {
namespace {

using ByteVec = std::vector<std::uint8_t>;

// Reads a big-endian 16-bit value; at() throws on a short buffer instead of reading past its end.
std::uint16_t be16(const ByteVec& b, std::size_t at) {
  return static_cast<std::uint16_t>((b.at(at) << 8) | b.at(at + 1));
}
// Builds a big-endian 32-bit value from two 16-bit halves; for example, bytes 00 01 00 00 give
// 0x00010000.
std::uint32_t be32(const ByteVec& b, std::size_t at) {
  return (std::uint32_t(be16(b, at)) << 16) | be16(b, at + 2);
}

// Distinct contents: a tag's bytes, repeated to the given length.
ByteVec table_bytes(Tag tag, std::size_t length) {
  ByteVec out(length);
  // The shift brings byte i % 4 of the tag to the low end, and adding i before truncating to 8
  // bits makes repeats differ. For "head", byte 0 is 'h' and byte 4 is 'h' + 4, so a table copied
  // to a shifted offset shows up.
  for (std::size_t i = 0; i < length; ++i) out[i] = std::uint8_t((tag >> (8 * (3 - i % 4))) + i);
  return out;
}

// Returns the file, or an empty vector after recording a failure. gtest evaluates the streamed
// message only on failure, so error() is reached only when there is no value.
ByteVec assemble_ok(const FontAssembler& assembler) {
  auto file = assemble_font_file(assembler);
  EXPECT_TRUE(file.has_value()) << file.error().message;
  return file.value_or(ByteVec{});
}

struct Record {
  Tag tag;
  std::uint32_t checksum, offset, length;
};

// Parses the table directory: the count is at offset 4, then 16-byte records start at offset 12,
// each holding tag, checksum, offset and length.
std::vector<Record> records_of(const ByteVec& file) {
  std::vector<Record> out;
  for (std::size_t i = 0; i < be16(file, 4); ++i) {
    const std::size_t r = 12 + 16 * i;
    out.push_back({be32(file, r), be32(file, r + 4), be32(file, r + 8), be32(file, r + 12)});
  }
  return out;
}

// Tags in the order in which their data lie in the file.
std::vector<Tag> data_order(const ByteVec& file) {
  // Sorts a copy by offset so that directory order (by tag) and data order (by offset) can be
  // checked separately.
  auto records = records_of(file);
  std::sort(records.begin(), records.end(),
            [](const Record& a, const Record& b) { return a.offset < b.offset; });
  std::vector<Tag> out;
  for (const Record& r : records) out.push_back(r.tag);
  return out;
}

// Packs the first four characters of each name big-endian into a Tag; every name must have at
// least four characters.
std::vector<Tag> tags(std::initializer_list<const char*> names) {
  std::vector<Tag> out;
  for (const char* n : names) {
    out.push_back((Tag(std::uint8_t(n[0])) << 24) | (Tag(std::uint8_t(n[1])) << 16) |
                  (Tag(std::uint8_t(n[2])) << 8) | Tag(std::uint8_t(n[3])));
  }
  return out;
}

FontAssembler assembler_with(const std::vector<Tag>& table_tags, std::size_t base_length = 20) {
  FontAssembler a;
  for (std::size_t i = 0; i < table_tags.size(); ++i) {
    // head gets 54 bytes so that its bytes 8 to 11 lie inside the table. The others get
    // base_length + i, so consecutive tables take every remainder modulo 4 and every padding size
    // is exercised.
    const std::size_t length = table_tags[i] == make_tag("head") ? 54 : base_length + i;
    assembler_add_raw_table(a, table_tags[i], table_bytes(table_tags[i], length));
  }
  return a;
}

TEST(Assemble, FifteenTableTrueTypeLayout) {
  const auto input = tags({"cmap", "cvt ", "fpgm", "gasp", "glyf", "GSUB", "head", "hhea", "hmtx",
                           "loca", "maxp", "name", "OS/2", "post", "prep"});
  const FontAssembler a = assembler_with(input);
  const ByteVec file = assemble_ok(a);
  // The TrueType version, since no CFF table is present.
  EXPECT_EQ(be32(file, 0), 0x00010000u);
  EXPECT_EQ(be16(file, 4), 15);
  // With 15 tables, the largest power of two not above 15 is 8. So searchRange = 8 × 16 = 128,
  // entrySelector = log2 8 = 3, and rangeShift = 15 × 16 − 128 = 112.
  EXPECT_EQ(be16(file, 6), 128);
  EXPECT_EQ(be16(file, 8), 3);
  EXPECT_EQ(be16(file, 10), 112);
  // Known TrueType tables come first in a fixed order; GSUB, which is outside that order, comes
  // after them.
  EXPECT_EQ(data_order(file), tags({"head", "hhea", "maxp", "OS/2", "hmtx", "cmap", "fpgm", "prep",
                                    "cvt ", "loca", "glyf", "name", "post", "gasp", "GSUB"}));
  std::vector<Tag> listed;
  for (const Record& r : records_of(file)) listed.push_back(r.tag);
  // The directory lists tags in byte order, so uppercase tags sort before lowercase ones.
  EXPECT_EQ(listed, tags({"GSUB", "OS/2", "cmap", "cvt ", "fpgm", "gasp", "glyf", "head", "hhea",
                          "hmtx", "loca", "maxp", "name", "post", "prep"}));

  // Data follow one another from offset 252, each padded with zeros to 4 bytes.
  std::uint32_t expected_offset = 252;
  // 252 is the 12-byte header plus 15 directory records of 16 bytes each.
  const std::vector<Record> records = records_of(file);
  for (const Tag tag : data_order(file)) {
    const Record r = *std::find_if(records.begin(), records.end(),
                                   [&](const Record& x) { return x.tag == tag; });
    const ByteVec& data = a.tables.at(tag);
    EXPECT_EQ(r.offset, expected_offset) << tag_text(tag);
    EXPECT_EQ(r.length, data.size());
    EXPECT_EQ(r.offset % 4, 0u);
    for (std::size_t i = 0; i < data.size(); ++i) {
      // Bytes 8 to 11 of head are checkSumAdjustment, which the assembler rewrites, so only they
      // may differ from the input.
      if (tag == make_tag("head") && i >= 8 && i < 12) continue;
      ASSERT_EQ(file[r.offset + i], data[i]) << tag_text(tag) << " byte " << i;
    }
    // Rounds up to a multiple of 4; for example, length 21 pads to 24 with three zero bytes.
    const std::uint32_t padded = (r.length + 3) / 4 * 4;
    for (std::uint32_t i = r.length; i < padded; ++i) EXPECT_EQ(file.at(r.offset + i), 0);
    expected_offset += padded;
  }
  // The file ends right after the last padded table, with no trailing bytes.
  EXPECT_EQ(file.size(), expected_offset);
}

// Each case checks the version the assembler writes and the data order. The flavour's known tables
// come first in its order, the remaining tags follow in byte order, and DSIG comes last.
TEST(Assemble, DataOrderByFlavour) {
  struct Case {
    const char* name;
    std::vector<Tag> input;
    std::uint32_t version;
    std::vector<Tag> order;
  };
  const std::vector<Case> cases = {
      {"CFF",
       tags({"VORG", "post", "name", "maxp", "hmtx", "hhea", "head", "cmap", "OS/2", "GSUB", "DSIG",
             "CFF ", "BASE"}),
       0x4F54544F,
       tags({"head", "hhea", "maxp", "OS/2", "name", "cmap", "post", "CFF ", "BASE", "GSUB", "VORG",
             "hmtx", "DSIG"})},
      {"CFF2 alone keeps the TrueType order",
       tags({"CFF2", "cmap", "hmtx", "head", "name", "post", "STAT"}), 0x4F54544F,
       tags({"head", "hmtx", "cmap", "name", "post", "CFF2", "STAT"})},
      {"TrueType with DSIG and lower-case extras",
       tags({"zzzz", "DSIG", "glyf", "loca", "head", "kern", "PCLT", "LTSH", "VDMX", "hdmx",
             "BASE"}),
       0x00010000,
       tags({"head", "LTSH", "VDMX", "hdmx", "loca", "glyf", "kern", "PCLT", "BASE", "zzzz",
             "DSIG"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // assembler_with makes head 54 bytes long and steps the other lengths by one.
    const ByteVec file = assemble_ok(assembler_with(c.input));
    EXPECT_EQ(be32(file, 0), c.version);
    EXPECT_EQ(data_order(file), c.order);
  }
}

TEST(Assemble, FiveByteTableIsPaddedAndSummedAsZeroCompletedWords) {
  FontAssembler a;
  // The five bytes sum as the words 0x01020304 and 0x05000000, giving 0x06020304 once the three
  // missing bytes count as zero.
  assembler_add_raw_table(a, make_tag("abcd"), ByteVec{0x01, 0x02, 0x03, 0x04, 0x05});
  assembler_add_raw_table(a, make_tag("efgh"), ByteVec{0xAA, 0xBB, 0xCC, 0xDD});
  const ByteVec file = assemble_ok(a);
  const auto records = records_of(file);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].length, 5u);
  EXPECT_EQ(records[0].checksum, 0x06020304u);
  // Two records put the first data at 12 + 2 × 16 = 44; five bytes padded to eight then put the
  // second table at 52.
  EXPECT_EQ(records[0].offset, 12u + 32);
  EXPECT_EQ(records[1].offset, records[0].offset + 8);
  const ByteVec padding(file.begin() + records[0].offset + 5, file.begin() + records[1].offset);
  EXPECT_EQ(padding, (ByteVec{0, 0, 0}));
  EXPECT_EQ(records[1].checksum, 0xAABBCCDDu);
  // The sum wraps modulo 2^32, so 0xFFFFFFFF + 2 = 1.
  EXPECT_EQ(table_checksum(ByteVec{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x02}), 1u);
  EXPECT_EQ(table_checksum(ByteVec{}), 0u);
  // A lone byte becomes the top byte of a zero-completed word.
  EXPECT_EQ(table_checksum(ByteVec{0x80}), 0x80000000u);
}

TEST(Assemble, CheckSumAdjustmentMakesTheWholeFileSumToTheMagic) {
  const auto input = tags({"head", "name", "cmap", "post", "glyf", "zz01"});
  // Bases 1 to 4 move every non-head length through each remainder modulo 4, so the whole-file sum
  // is checked with every padding size.
  for (std::size_t base : {1u, 2u, 3u, 4u}) {
    FontAssembler a = assembler_with(input, base);
    ByteVec& head = a.tables.at(make_tag("head"));
    // Plants a nonzero adjustment to show that whatever the input holds there is not used.
    head[8] = 0x12, head[9] = 0x34, head[10] = 0x56, head[11] = 0x78;
    const ByteVec file = assemble_ok(a);
    // After adjustment, the checksum of the entire file equals this fixed constant.
    EXPECT_EQ(table_checksum(file), 0xB1B0AFBAu);
    const auto records = records_of(file);
    const Record h = *std::find_if(records.begin(), records.end(),
                                   [](const Record& r) { return r.tag == make_tag("head"); });
    ByteVec zeroed = head;
    zeroed[8] = zeroed[9] = zeroed[10] = zeroed[11] = 0;
    // The directory checksum of head is computed with its adjustment field taken as zero.
    EXPECT_EQ(h.checksum, table_checksum(zeroed));
    ByteVec written(file.begin() + h.offset, file.begin() + h.offset + h.length);
    // The written adjustment is computed afresh, not the planted value.
    EXPECT_NE(be32(written, 8), 0x12345678u);
    written[8] = written[9] = written[10] = written[11] = 0;
    EXPECT_EQ(written, zeroed);
  }
}

// An 11-byte head cannot hold all four bytes at 8 to 11, so nothing is patched and its checksum
// covers the bytes as given.
TEST(Assemble, HeadShorterThan12BytesIsWrittenUnchanged) {
  FontAssembler a;
  const ByteVec head = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  assembler_add_raw_table(a, make_tag("head"), head);
  const ByteVec file = assemble_ok(a);
  const Record r = records_of(file).at(0);
  EXPECT_EQ(r.checksum, table_checksum(head));
  EXPECT_EQ(ByteVec(file.begin() + r.offset, file.begin() + r.offset + 11), head);
}

TEST(Assemble, SettingATagAgainReplacesItsBytes) {
  FontAssembler a;
  assembler_add_raw_table(a, make_tag("name"), ByteVec{1, 2, 3});
  assembler_add_raw_table(a, make_tag("name"), ByteVec{9, 9});
  const ByteVec file = assemble_ok(a);
  // Only one record exists, because the second call replaced the first.
  ASSERT_EQ(be16(file, 4), 1);
  EXPECT_EQ(records_of(file).at(0).length, 2u);
  // 28 is the 12-byte header plus one 16-byte record, so it holds the table's first data byte.
  EXPECT_EQ(file.at(28), 9);
}

TEST(Assemble, EmptyTableSetGivesABareHeader) {
  const ByteVec file = assemble_ok(FontAssembler{});
  // The version 0x00010000 followed by zero numTables, searchRange, entrySelector and rangeShift.
  EXPECT_EQ(file, (ByteVec{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Assemble, CompiledCmapIsSetOrItsErrorReturned) {
  FontAssembler a;
  EditableCmap cmap;
  cmap.records = {new_encoding_record(3, 1, CmapFormat6{0, 0x20, {1, 2}})};
  ASSERT_TRUE(assembler_add_compiled_table(a, cmap).has_value());
  EXPECT_EQ(a.tables.at(make_tag("cmap")), compile_cmap(cmap).value());

  EditableCmap too_many;
  // 65536 records is one more than the 16-bit count can hold.
  too_many.records.assign(65536, new_encoding_record(3, 1, CmapFormat0{}));
  auto failed = assembler_add_compiled_table(a, too_many);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message,
            "table 'cmap': 65536 encoding records exceed the 65535 that numTables can count");
  // The failed compile leaves the earlier cmap in place.
  EXPECT_EQ(a.tables.at(make_tag("cmap")), compile_cmap(cmap).value());
}

TEST(Assemble, RefusesMoreTablesThanTheDirectoryCanList) {
  FontAssembler a;
  // Every Tag value from 0 to 65535, each with an empty table, gives one table more than the
  // 16-bit table count allows.
  for (Tag t = 0; t < 65536; ++t) a.tables[t] = {};
  auto failed = assemble_font_file(a);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message,
            "cannot assemble font: 65536 tables exceed the 65535 that the table directory can "
            "list");
}

// ---- real fonts through the reader, the cmap carry-over and the assembler ----

struct Command {
  // Stays -1 when popen fails or the process did not exit normally.
  int status = -1;
  std::string out;
};

Command run(const std::string& command) {
  Command result;
  // Appending 2>&1 merges stderr into the captured text, so failures show the tool's own messages.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[65536];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

ByteVec read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file gives an empty vector.
  return ByteVec(std::istreambuf_iterator<char>(in), {});
}

TEST(AssembleRealFonts, ReassembledFontsKeepTheirTablesAndPassOtsAndFontTools) {
  // Loading every table in fontTools is slow for large fonts; the smallest one gets it.
  struct RealFont {
    std::filesystem::path path;
    bool full_load;
  };
  const RealFont fonts[] = {
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", true},
      {"/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf", false},
      {"/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf", false},
      {"/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf", false},
  };
  // mkdtemp replaces the trailing XXXXXX in the buffer in place, so afterwards pattern names the
  // created directory.
  std::string pattern = (std::filesystem::temp_directory_path() / "cmapw_XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  int checked = 0;
  for (const auto& [path, full_load] : fonts) {
    // Fonts that are not installed are passed over; the test is skipped only if none of them is
    // found.
    if (!std::filesystem::exists(path)) continue;
    SCOPED_TRACE(path.string());
    const ByteVec input = read_file(path);
    auto font = open_font(input);
    ASSERT_TRUE(font.has_value());
    auto records = list_table_records(*font);
    ASSERT_TRUE(records.has_value());
    FontAssembler a;
    for (const TableRecord& r : *records) {
      // DSIG is left out instead of being carried over.
      if (r.tag == make_tag("DSIG")) continue;
      auto data = table_data(*font, r.tag);
      ASSERT_TRUE(data.has_value());
      if (r.tag == make_tag("cmap")) {
        // cmap goes through the editable form and is recompiled; every other table is copied as
        // read.
        ASSERT_TRUE(assembler_add_compiled_table(a, cmap_to_editable(*data)).has_value());
      } else {
        assembler_add_raw_table(a, r.tag, *data);
      }
    }
    const ByteVec output = assemble_ok(a);
    // The whole output must sum to the same constant as in the checksum test.
    EXPECT_EQ(table_checksum(output), 0xB1B0AFBAu);

    // Every table reads back through the reader as it went in.
    auto reopened = open_font(output);
    ASSERT_TRUE(reopened.has_value());
    for (const auto& [tag, data] : a.tables) {
      auto back = table_data(*reopened, tag);
      ASSERT_TRUE(back.has_value()) << tag_text(tag);
      ByteVec got(back->begin(), back->end());
      // head's adjustment bytes are rewritten on assembly, so they are copied from the input
      // before comparing.
      if (tag == make_tag("head")) std::copy(data.begin() + 8, data.begin() + 12, got.begin() + 8);
      EXPECT_EQ(got, data) << tag_text(tag);
    }

    const auto out_path = dir / path.filename();
    std::ofstream(out_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(output.data()), std::streamsize(output.size()));
    const Command ots =
        run("ots-sanitize '" + out_path.string() + "' '" + (dir / "ots.ttf").string() + "'");
    EXPECT_EQ(ots.status, 0) << ots.out;
    if (full_load) {
      const Command loaded =
          run("/usr/bin/python3 '" VEMO_SOURCE_DIR "/tests/fixtures/cmapw_fonttools.py' open '" +
              out_path.string() + "'");
      EXPECT_EQ(loaded.status, 0) << loaded.out;
    }
    const Command decoded =
        run("/usr/bin/python3 '" VEMO_SOURCE_DIR "/tests/fixtures/cmapw_fonttools.py' decode '" +
            path.string() + "' '" + out_path.string() + "'");
    ASSERT_EQ(decoded.status, 0) << decoded.out;
    // The third argument turns off exceptions, so malformed output yields a discarded value, which
    // fails is_array.
    const auto lists = nlohmann::json::parse(decoded.out, nullptr, false);
    ASSERT_TRUE(lists.is_array() && lists.size() == 2) << decoded.out.substr(0, 500);
    EXPECT_FALSE(lists[0].empty());
    // The decode results for the original and the reassembled font must match and must not be
    // empty.
    EXPECT_EQ(lists[0], lists[1]);
    ++checked;
  }
  // Removes the temporary directory along with the written fonts and ots.ttf.
  std::filesystem::remove_all(dir);
  if (checked == 0) GTEST_SKIP() << "none of the Debian test fonts is installed";
}

}  // namespace
}  // namespace vemo::sfnt
