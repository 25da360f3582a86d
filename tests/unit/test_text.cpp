/*
 * Tests for the text helpers: UTF-8 decoding, validation and encoding, UTF-16BE output, big-endian
 * u16 reads with labelled errors, debug-style quoting, Unicode White_Space tests and trimming, and
 * uppercase hex. Each test walks a table of cases and compares exact output. Failures print the
 * input through quoted_text so that invisible characters show. Decoding, quoting and UTF-16 output
 * turn ill-formed UTF-8 into U+FFFD, while trimming keeps such bytes as they are.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vemo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Supplementary code points become surrogate pairs. For U+1F600, subtracting 0x10000 gives 0xF600;
// its top ten bits, 0x3D, give 0xD83D and its low ten bits, 0x200, give 0xDE00. U+FFFF and U+10000
// sit on either side of the one-unit/two-unit boundary.
TEST(Utf16Be, EncodesScalarsAndSurrogatePairs) {
  struct Case {
    std::string utf8;
    Bytes expected;
  };
  const Case cases[] = {
      {"", {}},
      {"A", {0x00, 0x41}},
      {"\u5B57", {0x5B, 0x57}},
      {"\U0001F600", {0xD8, 0x3D, 0xDE, 0x00}},
      {"\U0010FFFF", {0xDB, 0xFF, 0xDF, 0xFF}},
      {"\uFFFF", {0xFF, 0xFF}},
      {"\U00010000", {0xD8, 0x00, 0xDC, 0x00}},
      {"a\u00E9\U0001F600z", {0x00, 0x61, 0x00, 0xE9, 0xD8, 0x3D, 0xDE, 0x00, 0x00, 0x7A}},
      // An ill-formed byte becomes U+FFFD rather than garbage units.
      {"\xFF", {0xFF, 0xFD}},
  };
  for (const Case& c : cases) {
    const Bytes out = utf16be(c.utf8);
    EXPECT_EQ(out, c.expected) << "input: " << quoted_text(c.utf8);
    // Capacity equal to size holds only if the output is allocated once at its final length rather
    // than grown by repeated pushes.
    EXPECT_EQ(out.capacity(), out.size()) << "buffer is sized exactly, never grown";
  }
}

TEST(ReadU16Be, ReadsHighByteFirst) {
  const Bytes data = {0x12, 0x34, 0xAB, 0xCD};
  ASSERT_EQ(read_u16_be(data, 0, "t").value(), 0x1234);
  // Offset 1 straddles two byte pairs, so reads need not be aligned to two bytes.
  ASSERT_EQ(read_u16_be(data, 1, "t").value(), 0x34AB);
  ASSERT_EQ(read_u16_be(data, 2, "t").value(), 0xABCD);  // offset length - 2
}

// A read needs offset + 2 <= size. A failure message is the label, then "truncated u16 at", then
// the offset in uppercase hex with a 0x prefix.
TEST(ReadU16Be, RefusesTruncatedReadsNamingLabelAndOffset) {
  const Bytes four(4, 0);
  const Bytes big(256, 0);
  struct Case {
    const Bytes* data;
    std::size_t offset;
    const char* label;
    const char* message;
  };
  const Bytes empty;
  const Case cases[] = {
      {&empty, 0, "OS/2 table", "OS/2 table: truncated u16 at 0x0"},
      {&four, 3, "name table", "name table: truncated u16 at 0x3"},  // length - 1
      {&four, 4, "name record", "name record: truncated u16 at 0x4"},
      {&big, 255, "OS/2 table", "OS/2 table: truncated u16 at 0xFF"},
      {&four, 0xABCDE, "x", "x: truncated u16 at 0xABCDE"},
      // An offset near the top of size_t must not wrap around into a valid read.
      {&four, SIZE_MAX, "x", "x: truncated u16 at 0xFFFFFFFFFFFFFFFF"},
  };
  for (const Case& c : cases) {
    // With SIZE_MAX, offset + 2 wraps to 1, which lies inside a four-byte buffer, so this case
    // passes only if the bound check cannot wrap.
    const auto r = read_u16_be(*c.data, c.offset, c.label);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(QuotedText, EscapesLikeADebugString) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"a\n", "\"a\\n\""},
      {"it's", "\"it's\""},
      {"\u3000", "\"\\u{3000}\""},
      {std::string("\0\t\r\n", 4), "\"\\0\\t\\r\\n\""},
      {"back\\slash \"q\"", "\"back\\\\slash \\\"q\\\"\""},
      {"a b", "\"a b\""},                                         // U+0020 stays
      {"\u00A0\u2028\u2029", "\"\\u{a0}\\u{2028}\\u{2029}\""},    // Zs, Zl, Zp
      {"\x01\x1F\x7F\u0085", "\"\\u{1}\\u{1f}\\u{7f}\\u{85}\""},  // Cc
      {"\u00AD\u200B\uFEFF", "\"\\u{ad}\\u{200b}\\u{feff}\""},    // Cf
      {"e\u0301", "\"e\\u{301}\""},                               // Grapheme_Extend
      {"\u200D", "\"\\u{200d}\""},                                // ZWJ: Cf and Grapheme_Extend
      {"\uE000\U000F0000", "\"\\u{e000}\\u{f0000}\""},            // Co
      {"\u0378\U0010FFFF\U000E0080", "\"\\u{378}\\u{10ffff}\\u{e0080}\""},  // Cn
      {"\U000E0100", "\"\\u{e0100}\""},  // variation selector: Mn and Grapheme_Extend
      {"\u8FD9\u9019\U0001F600\u00E9", "\"\u8FD9\u9019\U0001F600\u00E9\""},  // printable
      {"\u30FB\u2015\u00B7", "\"\u30FB\u2015\u00B7\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quoted_text(c.in), c.out) << c.out;
}

TEST(QuotedText, IllFormedBytesShowAsReplacementCharacter) {
  // U+FFFD is itself printable, so it appears in the output as the character rather than as an
  // escape.
  EXPECT_EQ(quoted_text("a\xFFz"), "\"a\uFFFDz\"");
  // An encoded surrogate is ill-formed UTF-8, not a surrogate code point.
  EXPECT_EQ(quoted_text("\xED\xA0\x80"), "\"\uFFFD\uFFFD\uFFFD\"");
}

// Each maximal ill-formed subpart becomes one U+FFFD. E5 AD is a valid start of a three-byte
// sequence cut short, so it yields one. C0 and E0 80 can never begin a valid sequence, so each of
// their bytes yields its own. F4 allows only 80..8F next, so F4 90 80 80 breaks at every byte and
// gives four.
TEST(Utf8Decode, ReplacesEachIllFormedSequenceOnce) {
  struct Case {
    std::string in;
    std::u32string out;
    bool valid;
  };
  const Case cases[] = {
      {"", U"", true},
      {"a\u00E9\u5B57\U0001F600", U"a\u00E9\u5B57\U0001F600", true},
      {"\xC0\xAF", U"\uFFFD\uFFFD", false},                      // overlong "/"
      {"\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD", false},            // overlong
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", false},            // surrogate U+D800
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", false},  // above U+10FFFF
      {"\xE5\xAD", U"\uFFFD", false},                            // truncated at the end
      {"\xE5\xADz", U"\uFFFDz", false},                          // truncated, then a valid byte
      {"\x80z", U"\uFFFDz", false},                              // stray continuation byte
      {"\xF0\x9F\x98\x80\xFF", U"\U0001F600\uFFFD", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_decode(c.in), c.out) << quoted_text(c.in);
    // utf8_valid is false for exactly the cases whose decoding needed a replacement.
    EXPECT_EQ(utf8_valid(c.in), c.valid) << quoted_text(c.in);
  }
}

// Cases sit at the edges of each encoded length: 0x7F/0x80, 0x7FF/0x800, 0xFFFF/0x10000 and
// 0x10FFFF. Surrogates and values above U+10FFFF append the encoding of U+FFFD, and the "x" prefix
// checks that the function appends rather than overwrites.
TEST(Utf8Append, EncodesEveryLengthAndReplacesNonScalars) {
  struct Case {
    char32_t cp;
    std::string out;
  };
  const Case cases[] = {
      {U'\0', std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\uFFFD"},
      {0x110000, "\uFFFD"},
  };
  for (const Case& c : cases) {
    std::string out = "x";
    utf8_append(out, c.cp);
    EXPECT_EQ(out, "x" + c.out) << std::hex << static_cast<std::uint32_t>(c.cp);
  }
}

// The false list includes U+0008 and U+000E on either side of the tab-to-CR run, and U+0084 just
// below U+0085, so the ranges are checked at their exact ends.
TEST(WhiteSpace, FollowsTheUnicodeProperty) {
  for (const char32_t cp : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A,
                            0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(is_white_space(cp)) << std::hex << static_cast<std::uint32_t>(cp);
  }
  // Look-alikes that are not White_Space: zero width space, BOM, Mongolian vowel separator.
  for (const char32_t cp :
       {0x00, 0x08, 0x0E, 0x1F, 0x21, 0x84, 0x200B, 0xFEFF, 0x180E, 0x3001, 0x10FFFF}) {
    EXPECT_FALSE(is_white_space(cp)) << std::hex << static_cast<std::uint32_t>(cp);
  }
}

// Only White_Space at the two ends is removed. Inner white space stays, and ill-formed bytes are
// neither replaced nor treated as space.
TEST(TrimWhiteSpace, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\u3000", ""},
      {"  My Font  ", "My Font"},
      {"\u3000\u00A0name\u2029\u0085", "name"},
      {"a \u3000 b", "a \u3000 b"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero width space is not white space
      {" \xFF ", "\xFF"},                  // ill-formed bytes are kept
  };
  for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << quoted_text(c.in);
}

// The second argument is a minimum digit count: shorter values are left-padded with zeros, longer
// ones print in full, and a minimum of 0 truncates nothing.
TEST(HexUpper, PadsToTheMinimumOnly) {
  EXPECT_EQ(hex_upper(0, 1), "0");
  EXPECT_EQ(hex_upper(0, 4), "0000");
  EXPECT_EQ(hex_upper(0xB7, 4), "00B7");
  EXPECT_EQ(hex_upper(0x8FD9, 4), "8FD9");
  EXPECT_EQ(hex_upper(0x1F600, 4), "1F600");
  EXPECT_EQ(hex_upper(0x10FFFF, 4), "10FFFF");
  EXPECT_EQ(hex_upper(0xFFFFFFFF, 0), "FFFFFFFF");
}

}  // namespace
}  // namespace vemo
