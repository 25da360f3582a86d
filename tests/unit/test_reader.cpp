// The font reader: opening, table access, the glyph lookup and the glyph-table views.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "cmap_bytes.h"
#include "sfnt/reader.h"
#include "sfnt/tables.h"

namespace vemo::sfnt {
namespace {

namespace fs = std::filesystem;
using test::ByteVec;
using test::Group;
using test::groups_format;
using test::put16;
using test::put32;

// Deletes the whole directory tree at `path` when the guard leaves scope. Errors go into a local
// error_code, so the destructor never throws. An empty path, which is what make_temp_dir returns
// on failure, removes nothing.
struct RemoveAtExit {
  fs::path path;
  ~RemoveAtExit() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

// A fresh temporary directory, or an empty path.
fs::path make_temp_dir(const std::string& stem) {
  // mkdtemp replaces the trailing six X's of the pattern in place, so it needs a writable buffer;
  // `pattern.data()` is writable in C++17.
  std::string pattern = (fs::temp_directory_path() / (stem + "_XXXXXX")).string();
  const char* made = mkdtemp(pattern.data());
  // mkdtemp returns null on failure. Callers see that as an empty path and check `.empty()` rather
  // than an error code.
  return made == nullptr ? fs::path() : fs::path(made);
}

// Fixture fonts are built by tests/fixtures/cmap_fonts.py and cached in the temporary
// directory under a name that changes with the script, since every test runs in its own
// process. Concurrent builders each write a private directory and the first rename wins.
const fs::path& fixture_dir() {
  // A function-local static, so the build runs at most once per process and later calls return the
  // cached path. Concurrent first calls within one process wait on the one initialisation.
  static const fs::path dir = [] {
    const std::string script = std::string(VEMO_SOURCE_DIR) + "/tests/fixtures/cmap_fonts.py";
    std::ifstream in(script, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // The cache name is keyed on a hash of the script's text, so editing the script makes a new
    // directory name instead of reusing fonts built by the old script.
    const fs::path cached =
        fs::temp_directory_path() /
        ("vemo_reader_fixtures_" + std::to_string(std::hash<std::string>{}(text)));
    // The "done" marker is written only after the script succeeds. A directory without it is
    // rebuilt rather than treated as finished.
    if (fs::exists(cached / "done")) return cached;
    const fs::path fresh = make_temp_dir("vemo_reader_build");
    // On failure the path is empty. fixture() then looks for the bare file name and its
    // EXPECT_TRUE reports the fixture as missing.
    if (fresh.empty()) return fs::path();
    // Once the rename succeeds, `fresh` no longer exists and this removes nothing. If another
    // builder's rename won, this process's private copy is deleted here.
    RemoveAtExit cleanup{fresh};
    // Runs the script in "reader" mode into the private directory. The single quotes keep paths
    // with spaces as one shell argument. A non-zero exit returns an empty path, and `cleanup`
    // removes the partial build.
    const std::string command = "/usr/bin/python3 '" + script + "' reader '" + fresh.string() + "'";
    if (std::system(command.c_str()) != 0) return fs::path();
    // The marker is written before the rename, so the cached name only ever appears with its
    // marker already inside.
    std::ofstream(fresh / "done") << "ok";
    std::error_code raced;
    // The rename error is deliberately ignored. If another process has already put its directory
    // at `cached`, this rename fails and the other build is used, since `cached` is returned
    // either way.
    fs::rename(fresh, cached, raced);
    return cached;
  }();
  return dir;
}

// Reads the whole fixture as raw bytes. A missing file records a non-fatal failure and returns an
// empty vector, so the calling test goes on and fails at its own ASSERT on open_font.
ByteVec fixture(const std::string& name) {
  const fs::path path = fixture_dir() / name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "fixture missing: " << path;
  return ByteVec(std::istreambuf_iterator<char>(in), {});
}

// The same bytes as a string, for the text fixtures (.expect and .facts).
std::string fixture_text(const std::string& name) {
  const ByteVec bytes = fixture(name);
  return std::string(bytes.begin(), bytes.end());
}

// Stores v big-endian, most significant byte first, at `at`..`at + 3`. There is no bounds check:
// the caller must leave four bytes there. Example: 0x01020304 becomes 01 02 03 04.
void set32(ByteVec& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = std::uint8_t(v >> (24 - 8 * i));
}

// The big-endian inverse of set32, reading four bytes as a Tag.
Tag tag_at(const ByteVec& bytes, std::size_t at) {
  return (Tag(bytes[at]) << 24) | (Tag(bytes[at + 1]) << 16) | (Tag(bytes[at + 2]) << 8) |
         Tag(bytes[at + 3]);
}

// Edits directory record `index`: field 0 tag, 1 checksum, 2 offset, 3 length.
void patch_record_at(ByteVec& font, std::size_t index, int field, std::uint32_t value) {
  // The table directory follows the 12-byte sfnt header, and each record is 16 bytes of four
  // 32-bit fields. Example: the length field (3) of record 2 sits at 12 + 32 + 12 = 56.
  set32(font, 12 + 16 * index + 4 * field, value);
}

// Edits the first directory record with the tag.
void patch_record(ByteVec& font, Tag tag, int field, std::uint32_t value) {
  // numTables is the big-endian 16-bit value at header bytes 4 and 5.
  const std::size_t count = (font[4] << 8) | font[5];
  for (std::size_t i = 0; i < count; ++i) {
    // Returning on the first match leaves any later record with the same tag untouched;
    // FirstOfTwoRecordsWithOneTagDecides relies on this.
    if (tag_at(font, 12 + 16 * i) == tag) return patch_record_at(font, i, field, value);
  }
  // A non-fatal failure: the test continues with the font unchanged.
  ADD_FAILURE() << "no " << tag_text(tag) << " record";
}
void patch_record(ByteVec& font, const char (&tag)[5], int field, std::uint32_t value) {
  patch_record(font, make_tag(tag), field, value);
}
// Overwrites only the tag field. The record keeps its offset and length, so the data is still
// there but can no longer be found by the old tag.
void rename_table(ByteVec& font, const char (&tag)[5]) {
  patch_record(font, tag, 0, make_tag("zzzz"));
}

// A cmap table from (platform, encoding, subtable) records in the given order; a record
// whose subtable is empty gets `raw_offset` as its offset instead.
struct Record {
  std::uint16_t platform;
  std::uint16_t encoding;
  ByteVec subtable;
  // Read only when `subtable` is empty. It lets a record carry an offset such as 0 or one past the
  // table, with no data behind it.
  std::uint32_t raw_offset = 0;
};
// Writes version 0 and numTables, then one 8-byte record per entry, then the subtables back to
// back in record order. Example: with two records the first subtable starts at 4 + 16 = 20 and the
// second at 20 plus the first's size.
ByteVec cmap_table(const std::vector<Record>& records) {
  ByteVec out;
  put16(out, 0);
  put16(out, std::uint16_t(records.size()));
  std::uint32_t pos = 4 + 8 * std::uint32_t(records.size());
  for (const Record& r : records) {
    put16(out, r.platform);
    put16(out, r.encoding);
    // A record without data adds nothing to `pos`, so the offsets of the records after it still
    // point at their own subtables.
    put32(out, r.subtable.empty() ? r.raw_offset : pos);
    pos += std::uint32_t(r.subtable.size());
  }
  for (const Record& r : records) out.insert(out.end(), r.subtable.begin(), r.subtable.end());
  return out;
}

// Swaps the first two encoding records, leaving the subtable data where it is: the first
// record then points at the subtable stored last.
ByteVec swap_first_records(ByteVec cmap) {
  // The records occupy bytes 4..11 and 12..19. This needs at least two records; the subtables
  // behind them are not moved.
  std::swap_ranges(cmap.begin() + 4, cmap.begin() + 12, cmap.begin() + 12);
  return cmap;
}

// Format 0 layout: format, length 262 (6 header bytes plus 256 glyph bytes), language 0, then one
// glyph byte for each code 0..255. Codes absent from the map get glyph 0. The map is taken by
// value because operator[] is not const.
ByteVec format0(std::map<std::uint8_t, std::uint8_t> glyphs) {
  ByteVec out;
  put16(out, 0);
  put16(out, 262);
  put16(out, 0);
  for (int c = 0; c < 256; ++c) out.push_back(glyphs.count(c) ? glyphs[c] : 0);
  return out;
}

struct Segment {
  std::uint16_t start;
  std::uint16_t end;
  // Signed so tests can write negative deltas. It is stored as the 16-bit two's-complement
  // pattern.
  std::int16_t delta;
  std::vector<std::uint16_t> glyphs;  // empty: idRangeOffset 0
};
// Format 4 layout: a 14-byte header (format, length, language, segCountX2, then three search
// fields written as 0), endCode[], a reserved 0, startCode[], idDelta[], idRangeOffset[], and
// finally the shared glyph array. Callers add the final 0xFFFF segment themselves.
ByteVec format4(const std::vector<Segment>& segments) {
  const std::size_t n = segments.size();
  ByteVec out;
  put16(out, 4);
  put16(out, 0);  // length is never consulted
  put16(out, 0);
  // segCountX2: twice the segment count, which is the byte length of each per-segment array.
  put16(out, std::uint16_t(2 * n));
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  for (const Segment& s : segments) put16(out, s.end);
  // The reserved pad between endCode and startCode.
  put16(out, 0);
  for (const Segment& s : segments) put16(out, s.start);
  for (const Segment& s : segments) put16(out, std::uint16_t(s.delta));
  std::vector<std::uint16_t> array;
  for (std::size_t i = 0; i < n; ++i) {
    if (segments[i].glyphs.empty()) {
      put16(out, 0);
    } else {
      // idRangeOffset is the byte distance from this slot to the segment's first array entry: 2 *
      // (n - i) bytes to pass the remaining idRangeOffset slots, including this one, plus the
      // entries queued so far. Example: n = 2, i = 0, empty array gives 4, landing exactly on the
      // array start.
      put16(out, std::uint16_t(2 * (n - i) + 2 * array.size()));
      array.insert(array.end(), segments[i].glyphs.begin(), segments[i].glyphs.end());
    }
  }
  for (std::uint16_t g : array) put16(out, g);
  return out;
}

// Format 6 layout: format, length, language, firstCode, entryCount, then the entries.
// `claimed_count` is written as entryCount apart from the stored glyphs, so a test can claim more
// entries than exist. The length field still counts only the stored ones.
ByteVec format6(std::uint16_t first, const std::vector<std::uint16_t>& glyphs,
                std::uint16_t claimed_count) {
  ByteVec out;
  put16(out, 6);
  put16(out, std::uint16_t(10 + 2 * glyphs.size()));
  put16(out, 0);
  put16(out, first);
  put16(out, claimed_count);
  for (std::uint16_t g : glyphs) put16(out, g);
  return out;
}

// Format 10 layout: 16-bit format and reserved field, then 32-bit length, language, startCharCode
// and numChars, making a 20-byte fixed part, then 16-bit glyphs.
ByteVec format10(std::uint32_t first, const std::vector<std::uint16_t>& glyphs) {
  ByteVec out;
  put16(out, 10);
  put16(out, 0);
  put32(out, std::uint32_t(20 + 2 * glyphs.size()));
  put32(out, 0);
  put32(out, first);
  put32(out, std::uint32_t(glyphs.size()));
  for (std::uint16_t g : glyphs) put16(out, g);
  return out;
}

// ---------------------------------------------------------------------------------------------

TEST(TagText, PrintableBytesAsThemselvesOthersAsHex) {
  EXPECT_EQ(tag_text(make_tag("cmap")), "cmap");
  EXPECT_EQ(tag_text(make_tag("OS/2")), "OS/2");
  EXPECT_EQ(tag_text(make_tag("CFF ")), "CFF ");
  // '~' (0x7E) and the space (0x20) print as themselves, while 0x7F and 0x1F fall outside the
  // printable range and are shown as braced uppercase hex.
  EXPECT_EQ(tag_text(0x7E7F1F20), "~{0x7F}{0x1F} ");
  EXPECT_EQ(tag_text(0x00FFAB41), "{0x00}{0xFF}{0xAB}A");
}

// The refusal depends only on the first four bytes matching exactly. A three-byte "ttc", "wOF" or
// "wOF1" gets no refusal, and so do the accepted sfnt versions. The eight-byte collection case
// shows that the bytes after the signature are ignored.
TEST(SignatureRefusal, ByFirstFourBytesOnly) {
  const std::string collection =
      "TrueType Collections (.ttc/.otc) are not supported; extract a single font face first";
  const std::string woff = "WOFF/WOFF2 are not supported; provide an unpacked .ttf or .otf";
  const struct {
    std::string data;
    std::string refusal;  // empty: not refused
  } cases[] = {
      {"ttcf", collection},
      {std::string("ttcf\0\x02\0\0", 8), collection},
      {"wOFFxxxxxxxxxxxx", woff},
      {"wOF2", woff},
      {"ttc", ""},
      {"wOF", ""},
      {"wOF1", ""},
      {"OTTO", ""},
      {"true", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    const ByteVec bytes(c.data.begin(), c.data.end());
    const auto refusal = signature_refusal(bytes);
    if (c.refusal.empty()) {
      EXPECT_FALSE(refusal.has_value()) << c.data;
    } else {
      ASSERT_TRUE(refusal.has_value()) << c.data;
      EXPECT_EQ(*refusal, c.refusal);
    }
  }
}

// The length check comes before the version check. "OTTO" is an accepted version, yet with only
// four bytes it is refused as out of bounds, as is the 11-byte header. Any 12-byte header with an
// unknown version names the first four bytes in hex.
TEST(OpenFont, RefusesShortDataAndUnknownVersions) {
  const struct {
    std::string data;
    std::string error;
  } cases[] = {
      {"ttc", "An offset was out of bounds"},
      {"OTTO", "An offset was out of bounds"},
      {std::string("\0\1\0\0\0\0\0\0\0\0\0", 11), "An offset was out of bounds"},
      {std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "Invalid sfnt version 0x89504E47"},
      {std::string("ttcf\0\0\0\0\0\0\0\0", 12), "Invalid sfnt version 0x74746366"},
      {std::string("\0\2\0\0\0\0\0\0\0\0\0\0", 12), "Invalid sfnt version 0x00020000"},
      {"wOFFabcdefgh", "Invalid sfnt version 0x774F4646"},
  };
  for (const auto& c : cases) {
    const ByteVec bytes(c.data.begin(), c.data.end());
    const auto font = open_font(bytes);
    ASSERT_FALSE(font.has_value()) << c.error;
    EXPECT_EQ(reader_error_text(font.error()), c.error);
  }
}

// header_may_open judges a file from its first bytes alone. Headers shorter than kHeaderBytes
// pass, and a numTables of 0xFFFF with "true" passes too, so the directory's fit is not judged
// here.
TEST(HeaderMayOpen, RefusesWhatTheReaderRefusesWithTheWholeFilesText) {
  const struct {
    std::string header;
    bool passes;
  } cases[] = {
      {std::string("ttcf\0\2\0\0\0\0\0\0", 12), false},
      {std::string("wOFF\0\1\0\0abcd", 12), false},
      {std::string("wOF2\0\1\0\0abcd", 12), false},
      {std::string(12, '\0'), false},
      {std::string("\x89PNG\r\n\x1a\n\0\0\0\r", 12), false},
      {std::string("\0\1\0\0\0\x14\1\0\0\4\0\x40", 12), true},
      {std::string("OTTO\0\x0c\0\x80\0\3\0\x40", 12), true},
      {std::string("true\xff\xff\0\0\0\0\0\0", 12), true},
      // Too short to tell: such a file is read whole.
      {std::string(11, '\0'), true},
      {"ttcf", true},
      {"", true},
  };
  // What follows a header in a file: nothing, a little, and a whole table directory.
  const ByteVec tails[] = {{}, {1, 2, 3}, ByteVec(16 * 20, 0x41)};
  for (const auto& c : cases) {
    const ByteVec header(c.header.begin(), c.header.end());
    EXPECT_EQ(header_may_open(header), c.passes) << testing::PrintToString(c.header);
    // Only refused headers of full size are compared. For those, the texts of signature_refusal
    // and open_font must not change whatever tail follows, so both refusals depend on the header
    // bytes alone.
    if (c.passes || header.size() < kHeaderBytes) continue;
    // A refused header stands in for the file: both refusals give the whole file's text.
    const auto header_signature = signature_refusal(header);
    const auto header_open = open_font(header);
    ASSERT_FALSE(header_open.has_value());
    for (const ByteVec& tail : tails) {
      ByteVec file = header;
      file.insert(file.end(), tail.begin(), tail.end());
      EXPECT_EQ(signature_refusal(file), header_signature);
      const auto file_open = open_font(file);
      ASSERT_FALSE(file_open.has_value());
      EXPECT_EQ(reader_error_text(file_open.error()), reader_error_text(header_open.error()));
    }
  }
}

// Each version is 4 bytes plus 8 more, making exactly the 12-byte header. numTables says 1, but no
// 16-byte record follows.
TEST(OpenFont, AcceptsTheThreeVersionsAndADirectoryThatDoesNotFit) {
  for (const std::string& version :
       {std::string("\0\1\0\0", 4), std::string("OTTO"), std::string("true")}) {
    ByteVec bytes(version.begin(), version.end());
    // numTables 1, but no room for the record.
    const ByteVec rest = {0, 1, 0, 0, 0, 0, 0, 0};
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    // open_font still succeeds. The missing room shows up as `directory_fits` being false, and
    // every later reader treats the directory as empty, so cmap is reported missing rather than
    // out of bounds.
    const auto font = open_font(bytes);
    ASSERT_TRUE(font.has_value()) << version;
    EXPECT_FALSE(font->directory_fits);
    EXPECT_FALSE(list_table_records(*font).has_value());
    EXPECT_FALSE(table_data(*font, make_tag("cmap")).has_value());
    EXPECT_EQ(reader_error_text(read_cmap(*font).error()), "the cmap table is missing");
  }
}

TEST(OpenFont, TrueSignatureReadsLikeTrueType) {
  const ByteVec font = fixture("mac_first.ttf");
  ByteVec as_true = font;
  // The comma operator chains the four assignments, rewriting only the version bytes.
  as_true[0] = 't', as_true[1] = 'r', as_true[2] = 'u', as_true[3] = 'e';
  const auto a = open_font(font);
  const auto b = open_font(as_true);
  ASSERT_TRUE(a && b);
  const auto records = list_table_records(*b);
  ASSERT_TRUE(records.has_value());
  // Compares the parsed record list of the "true" copy with the original's records; the two cmaps
  // must also match byte for byte.
  EXPECT_EQ(records->size(), a->records.size());
  ASSERT_TRUE(read_cmap(*a) && read_cmap(*b));
  EXPECT_TRUE(std::ranges::equal(*read_cmap(*a), *read_cmap(*b)));
}

TEST(TableData, FirstRecordDecidesAndOutOfFileRecordsAreAbsent) {
  const ByteVec original = fixture("mac_first.ttf");
  const auto font = open_font(original);
  ASSERT_TRUE(font);
  const auto cmap = table_data(*font, make_tag("cmap"));
  ASSERT_TRUE(cmap);
  // The table is what the directory says: the Mac record comes first in this fixture.
  EXPECT_EQ((*cmap)[3], 2);  // numTables
  EXPECT_EQ((*cmap)[5], 1);  // first platformID

  struct Case {
    const char* name;
    int field;
    std::uint32_t value;
  };
  const std::uint32_t size = std::uint32_t(original.size());
  // Three edits to the cmap record: offset 0 (the file header), an offset equal to the file size,
  // and a length equal to the file size. Each makes table_data return nothing, and read_cmap then
  // calls the table missing rather than out of bounds.
  for (const Case& c : {Case{"offset 0", 2, 0}, Case{"offset past end", 2, size},
                        Case{"length past end", 3, size}}) {
    ByteVec bytes = original;
    patch_record(bytes, "cmap", c.field, c.value);
    const auto patched = open_font(bytes);
    ASSERT_TRUE(patched) << c.name;
    EXPECT_FALSE(table_data(*patched, make_tag("cmap"))) << c.name;
    const auto error = read_cmap(*patched);
    ASSERT_FALSE(error) << c.name;
    EXPECT_EQ(error.error().text, "the cmap table is missing") << c.name;
  }

  // A table ending exactly at the end of the file is present.
  ByteVec bytes = original;
  // Finds the record whose data ends furthest into the file. The end is summed in 64 bits, so a
  // large offset plus length cannot wrap.
  const auto last = std::ranges::max_element(
      font->records, {}, [](const TableRecord& r) { return std::uint64_t(r.offset) + r.length; });
  // The new length makes that table end exactly at the last byte. Example: offset 1000 in a
  // 1200-byte file gives length 200.
  const std::uint32_t tail = size - last->offset;
  patch_record(bytes, last->tag, 3, tail);
  const auto patched = open_font(bytes);
  ASSERT_TRUE(patched);
  const auto table = table_data(*patched, last->tag);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->size(), tail);
}

TEST(TableData, FirstOfTwoRecordsWithOneTagDecides) {
  // "OS/2" sorts before "cmap", so the renamed record becomes the first cmap record.
  ByteVec bytes = fixture("mac_first.ttf");
  // Renaming the OS/2 record leaves two cmap records in the directory; table_data must pick the
  // first in directory order.
  patch_record(bytes, "OS/2", 0, make_tag("cmap"));
  const auto font = open_font(bytes);
  ASSERT_TRUE(font);
  const auto first = std::ranges::find_if(
      font->records, [](const TableRecord& r) { return r.tag == make_tag("cmap"); });
  const auto chosen = table_data(*font, make_tag("cmap"));
  ASSERT_TRUE(chosen);
  // Pointer equality shows that table_data returns a view into the caller's buffer at the record's
  // offset, not a copy.
  EXPECT_EQ(chosen->data(), bytes.data() + first->offset);
  // An unusable first record hides the usable second one.
  patch_record_at(bytes, std::size_t(first - font->records.begin()), 2, 0);
  const auto hidden = open_font(bytes);
  ASSERT_TRUE(hidden);
  EXPECT_FALSE(table_data(*hidden, make_tag("cmap")));
}

TEST(ReadCmap, ShorterThanFourBytesIsOutOfBounds) {
  // Under four bytes there is no room for version and numTables, so read_cmap fails as out of
  // bounds, which differs from a missing table.
  for (std::uint32_t length : {0u, 2u, 3u}) {
    ByteVec bytes = fixture("mac_first.ttf");
    patch_record(bytes, "cmap", 3, length);
    const auto font = open_font(bytes);
    ASSERT_TRUE(font);
    const auto cmap = read_cmap(*font);
    ASSERT_FALSE(cmap) << length;
    EXPECT_EQ(cmap.error().text, "An offset was out of bounds");
  }
  ByteVec bytes = fixture("mac_first.ttf");
  // With exactly four bytes read_cmap succeeds, but the header's records do not fit in the table,
  // so the lookup finds nothing.
  patch_record(bytes, "cmap", 3, 4);
  const auto font = open_font(bytes);
  ASSERT_TRUE(font && read_cmap(*font));
  EXPECT_FALSE(cmap_lookup(*read_cmap(*font), 0x41));
}

// ---------------------------------------------------------------------------------------------
// The glyph lookup on cmap tables built byte by byte.

struct LookupCase {
  const char* name;
  ByteVec cmap;
  std::uint32_t code_point;
  // nullopt means no record answers the code point.
  std::optional<std::uint32_t> glyph;
};

TEST(CmapLookup, RecordOrderAndFirstAnswer) {
  // A format 0 subtable answering A with 3 and U+00B7 with 0; the second shows that a stored glyph
  // 0 in format 0 counts as an answer.
  const ByteVec mac = format0({{0xB7, 0}, {0x41, 3}});
  // Format 4 subtable: A through its delta, 0x41 + (6 - 0x41) = 6; U+00B7 through the glyph array
  // as 9.
  const ByteVec windows =
      format4({{0x41, 0x41, 6 - 0x41, {}}, {0xB7, 0xB7, 0, {9}}, {0xFFFF, 0xFFFF, 1, {}}});
  // U+4E00..U+4E02 map through the array to 5, 0 and 7. The middle 0 is the entry that passes the
  // search on to the next record.
  const ByteVec zeros = format4({{0x4E00, 0x4E02, 0, {5, 0, 7}}, {0xFFFF, 0xFFFF, 1, {}}});
  // A format 12 group starting at glyph 20, so U+4E01 gives 21 once the 0 entry passes it on.
  const ByteVec groups = groups_format(12, {{0x4E00, 0x4E02, 20}});
  const std::vector<LookupCase> cases = {
      {"format 0 first answers 0 for U+00B7", cmap_table({{0, 3, mac}, {3, 1, windows}}), 0xB7, 0},
      {"format 0 first answers A", cmap_table({{0, 3, mac}, {3, 1, windows}}), 0x41, 3},
      {"windows first answers U+00B7", cmap_table({{3, 1, windows}, {0, 3, mac}}), 0xB7, 9},
      {"windows first answers A", cmap_table({{3, 1, windows}, {0, 3, mac}}), 0x41, 6},
      {"macintosh first is not asked", cmap_table({{1, 0, mac}, {3, 1, windows}}), 0xB7, 9},
      {"format 0 has nothing above 255", cmap_table({{0, 3, mac}}), 0x100, std::nullopt},
      {"unicode platform ids are not preferred", cmap_table({{3, 10, groups}, {0, 3, zeros}}),
       0x4E00, 20},
      {"glyph-array 0 passes on", cmap_table({{3, 1, zeros}, {3, 10, groups}}), 0x4E01, 21},
      {"glyph-array 0 and no later record", cmap_table({{3, 1, zeros}}), 0x4E01, std::nullopt},
      {"glyph-array entry answers", cmap_table({{3, 1, zeros}, {3, 10, groups}}), 0x4E02, 7},
      {"delta landing on 0 is an answer",
       cmap_table({{3, 1, format4({{0x4E00, 0x4E00, -0x4E00, {}}})}, {3, 10, groups}}), 0x4E00, 0},
      {"no records", cmap_table({}), 0x41, std::nullopt},
  };
  for (const LookupCase& c : cases) {
    EXPECT_EQ(cmap_lookup(c.cmap, c.code_point), c.glyph) << c.name;
  }
}

// Only records whose codes are Unicode code points answer: platform 0 (any encoding), platform 2
// (ISO) and Windows symbol, BMP and full repertoire; Macintosh, the Windows legacy encodings,
// custom and undefined platforms never do, wherever they stand.
TEST(CmapLookup, OnlyUnicodeRecordsAnswer) {
  struct Ids {
    std::uint16_t platform;
    std::uint16_t encoding;
  };
  // Every record answers A and U+00B7 with a glyph that names it.
  const auto glyph_of = [](Ids ids) { return std::uint8_t(16 * ids.platform + ids.encoding + 1); };
  const auto cmap_of = [&](const std::vector<Ids>& order) {
    std::vector<Record> records;
    for (const Ids ids : order) {
      records.push_back(
          {ids.platform, ids.encoding, format0({{0x41, glyph_of(ids)}, {0xB7, glyph_of(ids)}})});
    }
    return cmap_table(records);
  };
  // In this order (0, 3) is the first Unicode record. Reversed, the first is (3, 10), after the
  // non-answering (4, 0).
  const std::vector<Ids> all = {{0, 3}, {1, 0}, {2, 1}, {3, 0}, {3, 1}, {3, 2}, {3, 10}, {4, 0}};
  const std::vector<Ids> reversed(all.rbegin(), all.rend());
  struct Case {
    const char* name;
    std::vector<Ids> order;
    std::optional<Ids> answerer;
  };
  const std::vector<Case> cases = {
      {"macintosh before windows", {{1, 0}, {3, 1}}, Ids{3, 1}},
      {"windows before macintosh", {{3, 1}, {1, 0}}, Ids{3, 1}},
      {"unicode platform behind the others", {{1, 0}, {3, 2}, {4, 0}, {0, 3}}, Ids{0, 3}},
      {"iso platform", {{4, 0}, {1, 0}, {2, 1}, {3, 1}}, Ids{2, 1}},
      {"windows symbol", {{3, 2}, {3, 0}, {3, 1}}, Ids{3, 0}},
      {"windows full repertoire first", {{1, 0}, {3, 10}, {0, 3}}, Ids{3, 10}},
      {"legacy encodings around windows bmp", {{3, 2}, {4, 0}, {3, 1}, {1, 0}}, Ids{3, 1}},
      {"undefined platform", {{7, 1}, {0, 4}}, Ids{0, 4}},
      {"no unicode record", {{1, 0}, {3, 2}, {4, 0}, {7, 1}}, std::nullopt},
      {"all in table order", all, Ids{0, 3}},
      {"all reversed", reversed, Ids{3, 10}},
  };
  for (const Case& c : cases) {
    const ByteVec cmap = cmap_of(c.order);
    std::optional<std::uint32_t> expected;
    if (c.answerer) expected = glyph_of(*c.answerer);
    EXPECT_EQ(cmap_lookup(cmap, 0x41), expected) << c.name;
    EXPECT_EQ(cmap_lookup(cmap, 0xB7), expected) << c.name;
  }
}

// An answer at or past the font's glyph count is no answer: the search goes on, as after a
// format 4 glyph-array entry of 0. Without a known count every answer stands.
TEST(CmapLookup, AnswersPastTheGlyphCountPassOn) {
  // The first record maps A to 27, B to 26, C to 0 and D to 30; the later one maps A..D through
  // its array to 5..8.
  const ByteVec first = format0({{0x41, 27}, {0x42, 26}, {0x43, 0}, {0x44, 30}});
  const ByteVec later = format4({{0x41, 0x44, 0, {5, 6, 7, 8}}, {0xFFFF, 0xFFFF, 1, {}}});
  const ByteVec both = cmap_table({{3, 1, first}, {0, 3, later}});
  const ByteVec alone = cmap_table({{3, 1, first}});
  struct Case {
    const char* name;
    // A reference to `both` or `alone`, which outlive `cases` in this scope.
    const ByteVec& cmap;
    std::uint32_t code_point;
    std::optional<std::uint32_t> count;
    std::optional<std::uint32_t> glyph;
  };
  // With a count of 27, glyph 27 is at the count and passes on to the later record's 5, while 26
  // and 0 answer. With a count of 8 the later record's 8 passes on too, leaving nothing. With a
  // count of 0 even glyph 0 passes on.
  const std::vector<Case> cases = {
      {"at the count passes on", both, 0x41, 27, 5},
      {"past the count passes on", both, 0x44, 27, 8},
      {"the last glyph answers", both, 0x42, 27, 26},
      {"glyph 0 answers", both, 0x43, 27, 0},
      {"unknown count", both, 0x41, std::nullopt, 27},
      {"nothing behind it", alone, 0x41, 27, std::nullopt},
      {"no glyphs at all", alone, 0x43, 0, std::nullopt},
      {"the later record past the count too", both, 0x44, 8, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cmap_lookup(c.cmap, c.code_point, c.count), c.glyph) << c.name;
  }
}

TEST(CmapLookup, Format4Rules) {
  // Segments: A..C by delta, U+4E00..U+4E03 through the glyph array (with a 0 entry and an
  // idDelta added to entries), U+FFFF.
  const ByteVec sub = format4({{0x41, 0x43, 10, {}},
                               {0x4E00, 0x4E03, 100, {1, 0, 65535, 7}},
                               {0x9000, 0x9000, 0, {}},
                               {0xFFFF, 0xFFFF, 1, {}}});
  // Expected values: 0x42 + 10 = 0x4C; array 1 + 100 = 101; 65535 + 100 = 65635, which is 99
  // modulo 65536; 7 + 100 = 107; 0xFFFF + 1 wraps to 0, which still answers. An array entry of 0
  // gives no answer even with the delta. Code points above 0xFFFF are never in a format 4
  // subtable.
  const ByteVec cmap = cmap_table({{3, 1, sub}});
  const std::vector<LookupCase> cases = {
      {"delta", cmap, 0x42, 0x42 + 10},
      {"below all segments", cmap, 0x40, std::nullopt},
      {"between segments", cmap, 0x44, std::nullopt},
      {"array entry plus delta", cmap, 0x4E00, 101},
      {"array entry 0", cmap, 0x4E01, std::nullopt},
      {"array entry plus delta wraps", cmap, 0x4E02, 99},
      {"last array entry", cmap, 0x4E03, 107},
      {"delta modulo 65536", cmap, 0xFFFF, 0},
      {"segment of one code point", cmap, 0x9000, 0x9000},
      {"above the BMP", cmap, 0x10041, std::nullopt},
  };
  for (const LookupCase& c : cases) {
    EXPECT_EQ(cmap_lookup(c.cmap, c.code_point), c.glyph) << c.name;
  }
}

TEST(CmapLookup, Format4GlyphArrayBounds) {
  // The glyph array runs to the end of the cmap, whatever the subtable's length says; an
  // idRangeOffset pointing past it gives no answer, and a position before the array counts
  // as its first entry.
  ByteVec sub = format4({{0x50, 0x51, 0, {}}, {0xFFFF, 0xFFFF, 1, {}}});
  // idRangeOffset of segment 0: position = 4 / 2 + (cp - 0x50) - 2 = cp - 0x50.
  sub[14 + 2 * 2 + 2 + 2 * 2 + 2 * 2] = 0;
  // idRangeOffset[0] starts at subtable byte 28: 14 header bytes, 4 of endCode, 2 of padding, 4 of
  // startCode and 4 of idDelta. Byte 29 is its low byte. The value 4 lands two slots on, at byte
  // 32, where the glyph array begins.
  sub[14 + 2 * 2 + 2 + 2 * 2 + 2 * 2 + 1] = 4;
  ByteVec one_entry = sub;
  // The only glyph-array entry sits at subtable byte 32, right after idRangeOffset[1].
  put16(one_entry, 33);
  const ByteVec cmap = cmap_table({{3, 1, one_entry}});
  EXPECT_EQ(cmap_lookup(cmap, 0x50), 33u);
  EXPECT_EQ(cmap_lookup(cmap, 0x51), std::nullopt);  // position 1 is past the cmap
  ByteVec trailing = cmap;
  // cmap_table places this subtable last, so bytes appended to the cmap extend the glyph array
  // even though the subtable's own data ended earlier.
  put16(trailing, 44);  // bytes after the subtable still belong to the cmap
  EXPECT_EQ(cmap_lookup(trailing, 0x51), 44u);

  // idRangeOffset 2 gives position -1 for the first code point: read as entry 0.
  ByteVec negative = sub;
  negative[14 + 2 * 2 + 2 + 2 * 2 + 2 * 2 + 1] = 2;
  put16(negative, 55);
  put16(negative, 66);
  const ByteVec negative_cmap = cmap_table({{3, 1, negative}});
  EXPECT_EQ(cmap_lookup(negative_cmap, 0x50), 55u);
  // U+0050 (position -1) and U+0051 (position 0) both read the first entry 55, and the 66 after it
  // is never reached.
  EXPECT_EQ(cmap_lookup(negative_cmap, 0x51), 55u);

  // Segment arrays that run past the cmap read as empty: no answer.
  ByteVec cut = format4({{0x41, 0x41, 1, {}}, {0xFFFF, 0xFFFF, 1, {}}});
  // A format 4 without glyphs ends with its idRangeOffset array, so dropping one byte leaves that
  // array short of the cmap's end.
  cut.resize(cut.size() - 1);
  EXPECT_EQ(cmap_lookup(cmap_table({{3, 1, cut}}), 0x41), std::nullopt);
}

TEST(CmapLookup, Format4BinarySearchOverManySegments) {
  std::vector<Segment> segments;
  // 500 segments of two code points each, four apart, with delta i. Example i = 3: 0x10C maps to
  // 0x10F, 0x10D to 0x110, and 0x10E and 0x10F have no segment. This holds even with searchRange,
  // entrySelector and rangeShift all 0.
  for (std::uint16_t i = 0; i < 500; ++i) {
    segments.push_back(
        {std::uint16_t(0x100 + 4 * i), std::uint16_t(0x100 + 4 * i + 1), std::int16_t(i), {}});
  }
  segments.push_back({0xFFFF, 0xFFFF, 1, {}});
  const ByteVec cmap = cmap_table({{3, 1, format4(segments)}});
  for (std::uint32_t i = 0; i < 500; ++i) {
    const std::uint32_t start = 0x100 + 4 * i;
    // The 16-bit mask mirrors the format's wrap. Here the largest value, 0x100 + 1996 + 1 + 499,
    // stays below it.
    ASSERT_EQ(cmap_lookup(cmap, start), (start + i) & 0xFFFF) << i;
    ASSERT_EQ(cmap_lookup(cmap, start + 1), (start + 1 + i) & 0xFFFF) << i;
    ASSERT_EQ(cmap_lookup(cmap, start + 2), std::nullopt) << i;
    ASSERT_EQ(cmap_lookup(cmap, start + 3), std::nullopt) << i;
  }
  // 0xFF lies below the first segment's start at 0x100.
  EXPECT_EQ(cmap_lookup(cmap, 0xFF), std::nullopt);
}

TEST(CmapLookup, Formats6And10) {
  // firstCode 0x30 with entries 4, 0, 6 and an entryCount of 3.
  const ByteVec f6 = cmap_table({{3, 1, format6(0x30, {4, 0, 6}, 3)}});
  const ByteVec f10 = cmap_table({{3, 10, format10(0x1F600, {11, 0, 13})}});
  // The format 6 record comes first but its data last: a fourth entry would lie past the cmap.
  const ByteVec f6_past =
      swap_first_records(cmap_table({{3, 1, format0({})}, {3, 1, format6(0x30, {4, 0, 6}, 4)}}));
  const std::vector<LookupCase> cases = {
      {"6 first", f6, 0x30, 4},
      {"6 entry 0 is an answer", f6, 0x31, 0},
      {"6 last", f6, 0x32, 6},
      {"6 before", f6, 0x2F, std::nullopt},
      {"6 after", f6, 0x33, std::nullopt},
      {"6 above 16 bits", f6, 0x10030, std::nullopt},
      {"6 array past the cmap reads as empty", f6_past, 0x30, 0},
      {"10 first", f10, 0x1F600, 11},
      {"10 entry 0 is an answer", f10, 0x1F601, 0},
      {"10 last", f10, 0x1F602, 13},
      {"10 after", f10, 0x1F603, std::nullopt},
      {"10 before", f10, 0x1F5FF, std::nullopt},
  };
  for (const LookupCase& c : cases) {
    EXPECT_EQ(cmap_lookup(c.cmap, c.code_point), c.glyph) << c.name;
  }
  // Without the format 0 record behind it, nothing answers.
  EXPECT_EQ(cmap_lookup(cmap_table({{3, 1, format6(0x30, {4, 0, 6}, 4)}}), 0x30), std::nullopt);
  // The array may reach into bytes after the subtable when they belong to the cmap.
  ByteVec reaching = cmap_table({{3, 1, format6(0x30, {4, 0, 6}, 4)}});
  put16(reaching, 77);
  // 0x33 is firstCode + 3, the fourth entry, which now exists as the appended 77.
  EXPECT_EQ(cmap_lookup(reaching, 0x33), 77u);
}

TEST(CmapLookup, Formats12And13) {
  std::vector<Group> many;
  // 300 groups, each covering five code points from 0x20000 + 10i, with start glyph i; offsets
  // 5..9 of each stride fall between groups.
  for (std::uint32_t i = 0; i < 300; ++i)
    many.push_back({0x20000 + 10 * i, 0x20000 + 10 * i + 4, i});
  const ByteVec f12 = cmap_table({{3, 10, groups_format(12, many)}});
  const ByteVec f13 = cmap_table({{3, 10, groups_format(13, many)}});
  for (std::uint32_t i = 0; i < 300; ++i) {
    const std::uint32_t start = 0x20000 + 10 * i;
    // Example i = 2: U+20017 gives 5 in format 12 (start glyph plus offset 3) but 2 in format 13,
    // where every code point of a group shares the start glyph.
    ASSERT_EQ(cmap_lookup(f12, start + 3), i + 3) << i;
    ASSERT_EQ(cmap_lookup(f13, start + 3), i) << i;
    ASSERT_EQ(cmap_lookup(f12, start + 5), std::nullopt) << i;
    ASSERT_EQ(cmap_lookup(f13, start + 9), std::nullopt) << i;
  }
  EXPECT_EQ(cmap_lookup(f12, 0x1FFFF), std::nullopt);
  // startGlyphID + offset wraps modulo 2^32.
  const ByteVec wrap = cmap_table({{3, 10, groups_format(12, {{0x41, 0x43, 0xFFFFFFFF}})}});
  EXPECT_EQ(cmap_lookup(wrap, 0x41), 0xFFFFFFFFu);
  EXPECT_EQ(cmap_lookup(wrap, 0x42), 0u);
  // More groups claimed than fit: the group array reads as empty.
  ByteVec claimed = groups_format(12, {{0x41, 0x43, 5}});
  // Byte 15 is raised to 2, so the header claims two groups while the data holds one.
  claimed[15] = 2;
  EXPECT_EQ(cmap_lookup(cmap_table({{3, 10, claimed}}), 0x41), std::nullopt);
}

TEST(CmapLookup, UnusableRecordsArePassedOver) {
  // Maps A to 0x41 + 6 = 0x47, the answer that shows every record before it was passed over.
  const ByteVec good = format4({{0x41, 0x41, 6, {}}, {0xFFFF, 0xFFFF, 1, {}}});
  ByteVec format2 = format0({{0x41, 1}});
  // Format 2 keeps format 0's bytes with only the format number changed; formats 8 and 14 below
  // are format 12 bytes renumbered the same way.
  format2[1] = 2;
  ByteVec format14 = groups_format(12, {{0x41, 0x41, 1}});
  format14[1] = 14;
  ByteVec format8 = groups_format(12, {{0x41, 0x41, 1}});
  format8[1] = 8;
  const std::vector<std::pair<const char*, Record>> unusable = {
      {"offset 0", {0, 3, {}, 0}},     {"offset past the cmap", {0, 3, {}, 100000}},
      {"format 2", {3, 1, format2}},   {"format 8", {3, 1, format8}},
      {"format 14", {0, 5, format14}},
  };
  for (const auto& [name, record] : unusable) {
    EXPECT_EQ(cmap_lookup(cmap_table({record, {3, 1, good}}), 0x41), 0x47u) << name;
  }
  // A subtable whose bytes up to the end of the cmap are fewer than its fixed part is
  // passed over; with exactly its fixed part it answers.
  struct Cut {
    const char* name;
    ByteVec sub;
    std::size_t fixed;
    std::uint32_t answer;
  };
  const std::vector<Cut> cuts = {
      {"format 0", format0({{0x41, 1}}), 262, 1},  {"format 4", format4({}), 16, 0},
      {"format 6", format6(0x41, {}, 0), 10, 0},   {"format 10", format10(0x41, {}), 20, 0},
      {"format 12", groups_format(12, {}), 16, 0}, {"format 13", groups_format(13, {}), 16, 0},
  };
  for (const Cut& c : cuts) {
    // Checks that each builder's empty subtable is exactly its fixed part, so dropping one byte
    // below puts it one byte short.
    ASSERT_EQ(c.sub.size(), c.fixed) << c.name;
    // After the swap the subtable under test is asked first but stored last, so the cmap's end is
    // the subtable's end.
    const ByteVec whole = swap_first_records(cmap_table({{3, 1, good}, {3, 1, c.sub}}));
    const ByteVec cut(whole.begin(), whole.end() - 1);
    EXPECT_EQ(cmap_lookup(cut, 0x41), 0x47u) << c.name;
    // Formats without entries give no answer and the search goes on to the good record.
    EXPECT_EQ(cmap_lookup(whole, 0x41), c.answer == 0 ? 0x47u : c.answer) << c.name;
  }
  // Offset 0 would read the cmap header as a format 0 subtable (version 0) if it were used.
  EXPECT_EQ(cmap_lookup(cmap_table({{3, 1, {}, 0}, {3, 1, format0({{0x41, 9}})}}), 0x41), 9u);
  // The offset equal to the cmap length is passed over too.
  ByteVec at_end = cmap_table({{3, 1, {}, 0}});
  // Byte 8 is the first record's offset field: 4 header bytes plus platform and encoding. The
  // offset is set to the cmap's own length.
  set32(at_end, 8, std::uint32_t(at_end.size()));
  EXPECT_EQ(cmap_lookup(at_end, 0x41), std::nullopt);
}

TEST(CmapLookup, TooManyRecordsOrTruncatedHeaderGiveNoAnswers) {
  ByteVec cmap = cmap_table({{3, 1, format0({{0x41, 1}})}});
  EXPECT_EQ(cmap_lookup(cmap, 0x41), 1u);
  // numTables becomes 0x4001, which needs 4 + 8 * 16385 bytes of records.
  cmap[2] = 0x40;  // 16385 records cannot fit
  EXPECT_EQ(cmap_lookup(cmap, 0x41), std::nullopt);
  // Exactly as many records as fit: the extra "records" are subtable bytes read as records.
  ByteVec fits = cmap_table({{3, 1, format0({{0x41, 1}})}});
  // The count becomes the number of 8-byte slots after the header: a cmap of 4 + 8 + 262 = 274
  // bytes holds 33. The first record still answers 1, and the records after it are never asked.
  fits[3] = std::uint8_t((fits.size() - 4) / 8);
  EXPECT_EQ(cmap_lookup(fits, 0x41), 1u);
  // 34 records need 4 + 272 = 276 bytes, more than the 274 present, so the whole table gives no
  // answers.
  fits[3] += 1;
  EXPECT_EQ(cmap_lookup(fits, 0x41), std::nullopt);
  // Sizes 0..3 cut the cmap header; 11 cuts the single record, which needs 12 bytes.
  for (std::size_t size : {0u, 1u, 2u, 3u, 11u}) {
    ByteVec cut = cmap_table({{3, 1, format0({{0x41, 1}})}});
    cut.resize(size);
    EXPECT_EQ(cmap_lookup(cut, 0x41), std::nullopt) << size;
  }
}

TEST(CmapLookup, EveryTruncationOrCorruptionIsSafe) {
  // Every prefix of a cmap holding all six formats, and every single-byte corruption of it,
  // is looked up without reading outside the buffer (run under a sanitizer to see it); the
  // whole table still answers from each of its records.
  const ByteVec cmap = cmap_table(
      {{3, 1, format4({{0x41, 0x43, 1, {}}, {0x4E00, 0x4E01, 0, {3, 0}}, {0xFFFF, 0xFFFF, 1, {}}})},
       {3, 10, groups_format(12, {{0x20000, 0x20001, 9}})},
       {3, 10, groups_format(13, {{0x30000, 0x30001, 8}})},
       {0, 3, format6(0x60, {5, 6}, 2)},
       {3, 10, format10(0x1F600, {7})},
       {2, 1, format0({{0x7F, 4}})}});
  const std::uint32_t probes[] = {0x41, 0x4E00, 0x4E01, 0x20001, 0x30000, 0x60, 0x1F600, 0x7F};
  // Expected per probe: 0x41 + 1; array 3 plus delta 0; a 0 array entry with no other record
  // covering it; 9 + 1 in format 12; 8 for the whole format 13 group; 5 and 7 as first entries;
  // and 4 from the platform 2 format 0 record.
  const std::optional<std::uint32_t> whole[] = {0x42, 3, std::nullopt, 10, 8, 5, 7, 4};
  for (std::size_t i = 0; i < std::size(probes); ++i) {
    EXPECT_EQ(cmap_lookup(cmap, probes[i]), whole[i]) << std::hex << probes[i];
  }
  for (std::size_t size = 0; size < cmap.size(); ++size) {
    const ByteVec prefix(cmap.begin(), cmap.begin() + std::ptrdiff_t(size));
    // The results are discarded: what matters here is that every call returns.
    for (std::uint32_t cp : probes) (void)cmap_lookup(prefix, cp);
  }
  for (std::size_t at = 0; at < cmap.size(); ++at) {
    // The values cover both ends and the signed boundary of a byte.
    for (std::uint8_t value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
      ByteVec corrupt = cmap;
      corrupt[at] = value;
      for (std::uint32_t cp : probes) (void)cmap_lookup(corrupt, cp);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The same rule on fonts whose cmaps fontTools built, against the fixture script's own
// computation of the rule from fontTools' decoding.

TEST(CmapLookup, AgreesWithFontToolsDecoding) {
  // Each name has a .ttf and an .expect fixture. Each .expect line holds a code point and a glyph,
  // or "-" for no answer.
  for (const std::string name : {"mac_first", "windows_first", "format4_zero_entries", "format0",
                                 "format6", "format10", "format12", "format13", "unusable_first"}) {
    const ByteVec bytes = fixture(name + ".ttf");
    const auto font = open_font(bytes);
    ASSERT_TRUE(font) << name;
    const auto cmap = read_cmap(*font);
    ASSERT_TRUE(cmap) << name;
    std::istringstream expect(fixture_text(name + ".expect"));
    std::uint32_t code_point = 0;
    std::string glyph;
    int lines = 0;
    int answers = 0;
    // Extraction stops at end of file or at the first malformed line. The line and answer counts
    // below catch a short or empty expectation file.
    while (expect >> code_point >> glyph) {
      ++lines;
      // The font's declared glyph count is passed, so answers at or past it fall through as the
      // fixture expects.
      const auto got = cmap_lookup(*cmap, code_point, declared_glyph_count(*font));
      if (glyph == "-") {
        EXPECT_EQ(got, std::nullopt) << name << " U+" << std::hex << code_point;
      } else {
        ++answers;
        EXPECT_EQ(got, std::uint32_t(std::stoul(glyph))) << name << " U+" << std::hex << code_point;
      }
    }
    EXPECT_GE(lines, 0x300) << name;
    EXPECT_GT(answers, 0) << name;
  }
}

TEST(CmapLookup, RealFontsAgreeWithFontToolsDecoding) {
  // Fonts from Debian packages; each one missing is skipped.
  const char* fonts[] = {
      "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf",
      "/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf",
      "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
      "/usr/share/fonts/truetype/horai-umefont/ume-tgo4.ttf",
  };
  // Expectation files go to a private directory deleted when the test ends.
  const RemoveAtExit scratch{make_temp_dir("vemo_reader_real")};
  ASSERT_FALSE(scratch.path.empty());
  int checked = 0;
  for (const char* path : fonts) {
    if (!fs::exists(path)) continue;
    const fs::path expect_path = scratch.path / (fs::path(path).stem().string() + ".expect");
    const std::string command = std::string("/usr/bin/python3 '") + VEMO_SOURCE_DIR +
                                "/tests/fixtures/cmap_fonts.py' expect '" + path + "' '" +
                                expect_path.string() + "'";
    // The script's "expect" mode reads the installed font and writes its expectations to
    // expect_path.
    ASSERT_EQ(std::system(command.c_str()), 0) << path;
    std::ifstream font_in(path, std::ios::binary);
    const ByteVec bytes(std::istreambuf_iterator<char>(font_in), {});
    const auto font = open_font(bytes);
    ASSERT_TRUE(font) << path;
    const auto cmap = read_cmap(*font);
    ASSERT_TRUE(cmap) << path;
    std::ifstream expect(expect_path);
    std::uint32_t code_point = 0;
    std::string glyph;
    int answers = 0;
    int mismatches = 0;
    while (expect >> code_point >> glyph) {
      const auto got = cmap_lookup(*cmap, code_point, declared_glyph_count(*font));
      const std::optional<std::uint32_t> want =
          glyph == "-" ? std::nullopt : std::optional<std::uint32_t>(std::stoul(glyph));
      if (want) ++answers;
      // Every mismatch is counted, but only the first five are reported one by one, to keep a bad
      // font's output short.
      if (got != want && ++mismatches <= 5) {
        ADD_FAILURE() << path << " U+" << std::hex << code_point;
      }
    }
    EXPECT_EQ(mismatches, 0) << path;
    // Over 1000 answers shows the comparison covered a real share of the font.
    EXPECT_GT(answers, 1000) << path;
    ++checked;
  }
  // The skip comes after the loop, so any font that is installed is still checked.
  if (checked == 0) GTEST_SKIP() << "no real fonts installed";
}

TEST(CmapLookup, BrokenCmapsOfFixtureFonts) {
  // numTables far beyond the table: no answers at all.
  const ByteVec many = fixture("too_many_records.ttf");
  const auto font = open_font(many);
  ASSERT_TRUE(font);
  const auto cmap = read_cmap(*font);
  ASSERT_TRUE(cmap);
  EXPECT_EQ(cmap_lookup(*cmap, 0x41), std::nullopt);
  // A format 12 cut inside its fixed part: no answer and no crash.
  const ByteVec truncated = fixture("truncated_last.ttf");
  const auto cut = open_font(truncated);
  ASSERT_TRUE(cut && read_cmap(*cut));
  EXPECT_EQ(cmap_lookup(*read_cmap(*cut), 0x41), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Glyph-table views.

std::map<std::string, std::vector<long>> glyph_facts(const std::string& name) {
  std::map<std::string, std::vector<long>> facts;
  std::istringstream in(fixture_text(name));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    long value = 0;
    while (fields >> value) facts[key].push_back(value);
  }
  return facts;
}

TEST(GlyphTables, ViewsAgreeWithFontTools) {
  for (const std::string name : {"mac_first", "long_loca"}) {
    const ByteVec bytes = fixture(name + ".ttf");
    // Not const because the map's operator[] is used to read it.
    auto facts = glyph_facts(name + ".facts");
    const auto font = open_font(bytes);
    ASSERT_TRUE(font);
    const auto maxp = read_maxp(*font);
    const auto head = read_head(*font);
    const auto loca = read_loca(*font);
    const auto hmtx = read_hmtx(*font);
    const auto glyf = table_data(*font, make_tag("glyf"));
    ASSERT_TRUE(maxp && head && loca && hmtx && glyf) << name;
    EXPECT_EQ(maxp_num_glyphs(*maxp), facts["num_glyphs"][0]);
    EXPECT_EQ(head_units_per_em(*head), facts["units_per_em"][0]);
    const Box box = head_bounds(*head);
    EXPECT_EQ(std::vector<long>({box.x_min, box.y_min, box.x_max, box.y_max}), facts["bounds"]);
    EXPECT_EQ(loca->long_format, facts["long_loca"][0] == 1) << name;
    ASSERT_EQ(loca->size(), facts["loca"].size()) << name;
    for (std::size_t i = 0; i < loca->size(); ++i) EXPECT_EQ(loca->entry(i), facts["loca"][i]);
    // `at` past the last entry gives nothing, unlike `entry`, which the loop uses only within
    // range.
    EXPECT_FALSE(loca->at(loca->size()).has_value());
    EXPECT_TRUE(loca_is_ascending(*loca));
    EXPECT_EQ(glyf->size(), std::size_t(facts["glyf_length"][0]));

    const std::size_t long_count = std::size_t(facts["number_of_h_metrics"][0]);
    const std::size_t glyphs = std::size_t(facts["num_glyphs"][0]);
    ASSERT_LT(long_count, glyphs) << "fixture should have trailing side bearings";
    EXPECT_EQ(hmtx->number_of_h_metrics, long_count);
    EXPECT_EQ(hmtx->long_metric_count(), long_count);
    EXPECT_EQ(hmtx->side_bearing_count(), glyphs - long_count);
    const auto& metrics = facts["metrics"];
    for (std::size_t g = 0; g < glyphs; ++g) {
      if (g < long_count) {
        EXPECT_EQ(hmtx->advance(g), metrics[2 * g]) << g;
        EXPECT_EQ(hmtx->long_lsb(g), metrics[2 * g + 1]) << g;
      } else {
        // Glyphs from number_of_h_metrics on reuse the last long metric's advance and take their
        // side bearing from the trailing array, starting at index 0. Example: with 5 long metrics,
        // glyph 7 uses advance(4) and side_bearing(2).
        EXPECT_EQ(hmtx->advance(long_count - 1), metrics[2 * g]) << g;
        EXPECT_EQ(hmtx->side_bearing(g - long_count), metrics[2 * g + 1]) << g;
      }
      const auto data = loca_glyph(*loca, std::uint32_t(g), *glyf);
      ASSERT_TRUE(data) << g;
      EXPECT_EQ(data->size(), std::size_t(facts["loca"][g + 1] - facts["loca"][g]));
    }
    // The loca holds num_glyphs + 1 entries, so glyph num_glyphs has no end entry.
    EXPECT_EQ(loca_glyph(*loca, std::uint32_t(glyphs), *glyf).error().text,
              "An offset was out of bounds");
  }
}

TEST(GlyphTables, ReaderFailures) {
  struct Case {
    const char* name;
    void (*edit)(ByteVec&);
    const char* maxp;
    const char* head;
    const char* loca;
    const char* hmtx;
  };
  const char* ok = "";
  const char* oob = "An offset was out of bounds";
  // An empty string means success. Errors chain: read_loca reports head's error before its own,
  // even when loca is missing too, and read_hmtx reports hhea's before hmtx's. maxp must be at
  // least 6 bytes; a 53-byte head and a 35-byte hhea are refused, and an odd-length short loca is
  // not a whole number of entries.
  const Case cases[] = {
      {"intact", [](ByteVec&) {}, ok, ok, ok, ok},
      {"no maxp", [](ByteVec& f) { rename_table(f, "maxp"); }, "the maxp table is missing", ok, ok,
       ok},
      {"maxp 5 bytes", [](ByteVec& f) { patch_record(f, "maxp", 3, 5); }, oob, ok, ok, ok},
      {"maxp 6 bytes", [](ByteVec& f) { patch_record(f, "maxp", 3, 6); }, ok, ok, ok, ok},
      {"no head", [](ByteVec& f) { rename_table(f, "head"); }, ok, "the head table is missing",
       "the head table is missing", ok},
      {"head 53 bytes", [](ByteVec& f) { patch_record(f, "head", 3, 53); }, ok, oob, oob, ok},
      {"no head and no loca",
       [](ByteVec& f) {
         rename_table(f, "head");
         rename_table(f, "loca");
       },
       ok, "the head table is missing", "the head table is missing", ok},
      {"head 53 bytes and no loca",
       [](ByteVec& f) {
         patch_record(f, "head", 3, 53);
         rename_table(f, "loca");
       },
       ok, oob, oob, ok},
      {"no loca", [](ByteVec& f) { rename_table(f, "loca"); }, ok, ok, "the loca table is missing",
       ok},
      {"short loca of odd length", [](ByteVec& f) { patch_record(f, "loca", 3, 81); }, ok, ok,
       "Specified array length not a multiple of item size", ok},
      {"no hhea", [](ByteVec& f) { rename_table(f, "hhea"); }, ok, ok, ok,
       "the hhea table is missing"},
      {"hhea 35 bytes", [](ByteVec& f) { patch_record(f, "hhea", 3, 35); }, ok, ok, ok, oob},
      {"no hhea and no hmtx",
       [](ByteVec& f) {
         rename_table(f, "hhea");
         rename_table(f, "hmtx");
       },
       ok, ok, ok, "the hhea table is missing"},
      {"no hmtx", [](ByteVec& f) { rename_table(f, "hmtx"); }, ok, ok, ok,
       "the hmtx table is missing"},
  };
  // Turns success into "", so one comparison covers both success and each error text.
  auto text = [](const auto& result) { return result ? std::string() : result.error().text; };
  for (const Case& c : cases) {
    ByteVec bytes = fixture("mac_first.ttf");
    c.edit(bytes);
    const auto font = open_font(bytes);
    ASSERT_TRUE(font) << c.name;
    EXPECT_EQ(text(read_maxp(*font)), c.maxp) << c.name;
    EXPECT_EQ(text(read_head(*font)), c.head) << c.name;
    EXPECT_EQ(text(read_loca(*font)), c.loca) << c.name;
    EXPECT_EQ(text(read_hmtx(*font)), c.hmtx) << c.name;
  }
}

TEST(GlyphTables, LongLocaLengthAndFormatFlag) {
  // Long loca: a length that is a multiple of 2 but not of 4 is refused.
  ByteVec bytes = fixture("long_loca.ttf");
  // The fixture's long loca has 41 entries of 4 bytes, 164 bytes in all; 162 is a multiple of 2
  // but not of 4.
  patch_record(bytes, "loca", 3, 162);
  auto font = open_font(bytes);
  ASSERT_TRUE(font);
  EXPECT_EQ(read_loca(*font).error().text, "Specified array length not a multiple of item size");
  // indexToLocFormat other than 1 means short, whatever its value.
  for (std::uint8_t format : {0, 2, 0xFF}) {
    bytes = fixture("long_loca.ttf");
    const auto original = open_font(bytes);
    ASSERT_TRUE(original);
    const auto head_offset = std::ranges::find_if(original->records, [](const TableRecord& r) {
                               return r.tag == make_tag("head");
                             })->offset;
    // Byte 51 of head is the low byte of the 16-bit indexToLocFormat at offset 50.
    bytes[head_offset + 51] = format;
    font = open_font(bytes);
    ASSERT_TRUE(font);
    const auto loca = read_loca(*font);
    ASSERT_TRUE(loca);
    EXPECT_FALSE(loca->long_format);
    // The same 164 bytes read as 2-byte entries give 82.
    EXPECT_EQ(loca->size(), 2 * 41u);
  }
}

TEST(GlyphTables, LocaAscending) {
  const ByteVec equal = {0, 0, 0, 5, 0, 5, 0, 9};
  const ByteVec descending = {0, 0, 0, 5, 0, 4, 0, 9};
  const ByteVec empty;
  // Equal neighbours pass, since each entry only has to be at least the one before it; an empty
  // loca passes too.
  EXPECT_TRUE(loca_is_ascending(LocaView{equal, false}));
  EXPECT_FALSE(loca_is_ascending(LocaView{descending, false}));
  EXPECT_TRUE(loca_is_ascending(LocaView{empty, false}));
  // Compared as 32-bit entries in the long form: 0x00000005, 0x00040009.
  EXPECT_TRUE(loca_is_ascending(LocaView{descending, true}));
  const ByteVec long_descending = {0, 1, 0, 0, 0, 0, 0xFF, 0xFF};
  EXPECT_FALSE(loca_is_ascending(LocaView{long_descending, true}));
  // entry() returns byte offsets: the raw value in the long form, and twice the stored value in
  // the short form, so the short entry 9 gives 18.
  EXPECT_EQ((LocaView{long_descending, true}.entry(0)), 0x10000u);
  EXPECT_EQ((LocaView{equal, false}.entry(3)), 18u);
}

TEST(GlyphTables, HmtxCounts) {
  struct Case {
    std::size_t length;
    std::uint16_t long_metrics;
    std::size_t long_count;
    std::size_t side_bearings;
  };
  // long_metric_count is number_of_h_metrics when 4 bytes each fit, and 0 otherwise. The
  // side-bearing count is what remains, halved and rounded down. When the long metrics do not fit,
  // both counts are 0: {7, 2} gives no side bearings even though 7 bytes could hold three.
  const Case cases[] = {
      {8, 2, 2, 0}, {11, 2, 2, 1}, {12, 2, 2, 2}, {8, 3, 0, 0},
      {7, 2, 0, 0}, {0, 0, 0, 0},  {5, 0, 0, 2},  {4 * 3 + 3, 3, 3, 1},
  };
  for (const Case& c : cases) {
    const ByteVec table(c.length, 0);
    const HmtxView view{table, c.long_metrics};
    EXPECT_EQ(view.long_metric_count(), c.long_count) << c.length << "/" << c.long_metrics;
    EXPECT_EQ(view.side_bearing_count(), c.side_bearings) << c.length << "/" << c.long_metrics;
  }
  // Two 4-byte long metrics (unsigned advance, signed side bearing), then three bytes: one 2-byte
  // side bearing and a lone last byte.
  const ByteVec table = {0x01, 0xF4, 0xFF, 0xF6, 0x02, 0x00, 0x00, 0x0A, 0x80, 0x00, 0x7F};
  const HmtxView view{table, 2};
  EXPECT_EQ(view.advance(0), 500);
  EXPECT_EQ(view.long_lsb(0), -10);
  EXPECT_EQ(view.advance(1), 512);
  EXPECT_EQ(view.long_lsb(1), 10);
  EXPECT_EQ(view.side_bearing(0), -32768);
  EXPECT_EQ(view.side_bearing(1), 0);  // the odd last byte is no side bearing
  // hhea_number_of_h_metrics takes the raw hhea bytes; this 34-byte all-zero table gives 0.
  EXPECT_EQ(hhea_number_of_h_metrics(ByteVec(34, 0)), 0);
}

TEST(GlyphTables, LocaGlyphBounds) {
  // glyf of 40 bytes; byte 0 of each range tells simple (0x00) from composite (0xFF).
  ByteVec glyf(40, 0);
  glyf[12] = 0xFF;
  glyf[30] = 0xFF;
  struct Case {
    const char* name;
    std::vector<std::uint16_t> loca;  // long-form offsets kept small
    std::uint32_t glyph;
    std::optional<std::size_t> size;  // none: out of bounds
  };
  // A non-empty range starting at a simple glyph needs 12 bytes, and one starting at a composite
  // needs 10. An empty range is allowed anywhere, even past glyf. A range running backwards or
  // past glyf's 40 bytes is refused, and so is a glyph without an end entry. 0xFFFFFFFF is refused
  // as a glyph id.
  const Case cases[] = {
      {"simple of 12", {0, 12}, 0, 12},
      {"simple of 11", {0, 11}, 0, std::nullopt},
      {"composite of 10", {30, 40}, 0, 10},
      {"composite of 9", {30, 39}, 0, std::nullopt},
      {"empty", {7, 7}, 0, 0},
      {"empty past glyf", {90, 90}, 0, 0},
      {"backwards", {12, 0}, 0, std::nullopt},
      {"past glyf", {30, 41}, 0, std::nullopt},
      {"ends at glyf end", {28, 40}, 0, 12},
      {"second glyph", {0, 12, 24}, 1, 12},
      {"no end entry", {0, 12}, 1, std::nullopt},
      {"no entries", {}, 0, std::nullopt},
      {"huge glyph id", {0, 12}, 0xFFFFFFFF, std::nullopt},
  };
  for (const Case& c : cases) {
    ByteVec loca;
    // Each value is stored as a 32-bit entry, which matches the long form passed below.
    for (std::uint16_t v : c.loca) put32(loca, v);
    const auto data = loca_glyph(LocaView{loca, true}, c.glyph, glyf);
    if (c.size) {
      ASSERT_TRUE(data) << c.name;
      EXPECT_EQ(data->size(), *c.size) << c.name;
      if (*c.size > 0) {
        // A non-empty result points into glyf at the glyph's start offset.
        EXPECT_EQ(data->data(), glyf.data() + c.loca[c.glyph]) << c.name;
      }
    } else {
      ASSERT_FALSE(data) << c.name;
      EXPECT_EQ(data.error().text, "An offset was out of bounds") << c.name;
    }
  }
  // Short form doubles the stored values.
  ByteVec short_loca;
  put16(short_loca, 0);
  put16(short_loca, 6);
  // The stored 0 and 6 become byte offsets 0 and 12: a 12-byte simple glyph at the start of glyf.
  const auto doubled = loca_glyph(LocaView{short_loca, false}, 0, glyf);
  ASSERT_TRUE(doubled);
  EXPECT_EQ(doubled->size(), 12u);
}

}  // namespace
}  // namespace vemo::sfnt
