/*
 * Tests two helpers against tables of cases. validate_face_name rejects a name in a fixed order:
 * empty after trimming white space, then NUL or control characters anywhere in the untrimmed text,
 * then more than 31 UTF-16 code units. The exact message for each is checked. default_output_path
 * puts "_vemo" between the input's stem and extension, using ".ttf" when there is no extension.
 * Its path forms differ by platform, and its refusals start with kNoStem followed by the input as
 * displayed.
 */
#include "remap/face_name.h"

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "base/text.h"
#include "platform/platform.h"

namespace vemo {
namespace {

// Builds long names by concatenation so the length rows can sit on the 31-unit boundary.
std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// The validator's messages must match these strings byte for byte.
constexpr const char* kEmpty = "face_name must not be empty";
constexpr const char* kControl = "face_name must not contain NUL or control characters";

TEST(ValidateFaceName, TableOfCases) {
  struct Case {
    std::string name;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"", kEmpty},
      {"   ", kEmpty},
      {"\u3000", kEmpty},
      {"\t", kEmpty},  // white space is trimmed before the emptiness test
      {"\u00A0\u2028", kEmpty},
      {"A\tB", kControl},
      {"Font\n", kControl},  // the control test looks at the untrimmed text
      {std::string("A\0B", 3), kControl},
      {"A\x1Fz", kControl},
      {"A\x7Fz", kControl},
      {"A\u0085B", kControl},
      {"A\u009FB", kControl},
      {"A\u00A0B", ""},
      {"\u00A0A", ""},
      {"My Font", ""},
      {"\u6211\u7684\u5B57\u4F53", ""},
      // Appended, not "+": GCC 12 at -O3 warns falsely on a literal + a temporary string.
      {std::string(" ").append(repeat("a", 29)).append(" "), ""},  // 31 units, spaces kept
      {repeat("a", 31), ""},
      {repeat("a", 32),
       "face_name is 32 UTF-16 code units; GDI-compatible names are limited to 31"},
      {repeat("\u5B57", 40),
       "face_name is 40 UTF-16 code units; GDI-compatible names are limited to 31"},
      {repeat("\U0001F600", 15) + "A", ""},  // characters above U+FFFF count two
      {repeat("\U0001F600", 16),
       "face_name is 32 UTF-16 code units; GDI-compatible names are limited to 31"},
      // Emptiness comes first, then control characters, then length.
      {repeat("a", 40) + "\n", kControl},
  };
  for (const Case& c : cases) {
    const auto r = validate_face_name(c.name);
    if (c.error.empty()) {
      // gtest evaluates the streamed text only when the expectation fails, so r.error() is read
      // only when r holds an error.
      EXPECT_TRUE(r.has_value()) << quoted_text(c.name) << ": " << r.error().message;
    } else {
      // ASSERT ends the whole test on failure, so the next line never reads error() from an
      // accepted result; later rows are skipped too.
      ASSERT_FALSE(r.has_value()) << c.error;
      EXPECT_EQ(r.error().message, c.error);
    }
  }
}

// ok decides whether output is compared with the displayed path or with the error message.
struct PathCase {
  std::string input;
  std::string output;  // the output path's text, or the error message
  bool ok;
};

// Each input goes through the platform's text-to-path conversion, and successes are compared by
// their display form, not by native bytes.
void check_default_output_paths(std::span<const PathCase> cases) {
  for (const PathCase& c : cases) {
    const auto r = default_output_path(platform::text_to_os_path(c.input));
    if (c.ok) {
      ASSERT_TRUE(r.has_value()) << c.input << ": " << r.error().message;
      EXPECT_EQ(platform::path_display(*r), c.output) << c.input;
    } else {
      // As above, *r is only streamed when the assertion fails, which is when r holds a value.
      ASSERT_FALSE(r.has_value()) << c.input << " gave " << platform::path_display(*r);
      EXPECT_EQ(r.error().message, c.output) << c.input;
    }
  }
}

constexpr const char* kNoStem = "input has no valid file stem: ";

// Traced cases: "MyFont." has an empty extension, so ".ttf" is used; the stem of "a.b.ttf" ends at
// the last dot; ".fonts" is all stem; "..fonts" splits into stem "." and extension ".fonts"; "."
// and ".." have no stem.
TEST(DefaultOutputPath, StemInfixAndExtensionBesideTheInput) {
  const PathCase cases[] = {
      {"MyFont.TTF", "MyFont_vemo.TTF", true},  // bare name stays bare, case kept
      {"MyFont", "MyFont_vemo.ttf", true},
      {"MyFont.", "MyFont_vemo.ttf", true},
      {"a.b.ttf", "a.b_vemo.ttf", true},
      {".fonts", ".fonts_vemo.ttf", true},
      {"..fonts", "._vemo.fonts", true},
      {"\u5B57\u4F53.otf", "\u5B57\u4F53_vemo.otf", true},
      {"", kNoStem, false},
      {"..", std::string(kNoStem) + "..", false},
      {".", std::string(kNoStem) + ".", false},
  };
  check_default_output_paths(cases);
}

#if defined(_WIN32)
// "C:font.ttf" is drive-relative and keeps its form; a bare root or a name ending in ".." has no
// stem.
TEST(DefaultOutputPath, WindowsPaths) {
  const PathCase cases[] = {
      {"C:\\fonts\\MyFont.otf", "C:\\fonts\\MyFont_vemo.otf", true},
      {"C:\\font.ttf", "C:\\font_vemo.ttf", true},
      {"C:font.ttf", "C:font_vemo.ttf", true},
      {"C:\\", std::string(kNoStem) + "C:\\", false},
      {"C:\\fonts\\..", std::string(kNoStem) + "C:\\fonts\\..", false},
  };
  check_default_output_paths(cases);
}
#else
// A trailing slash and a doubled slash are not kept in the result, but refusals quote the input
// exactly as given.
TEST(DefaultOutputPath, PosixPaths) {
  const PathCase cases[] = {
      {"/fonts/MyFont.otf", "/fonts/MyFont_vemo.otf", true},
      {"/font.ttf", "/font_vemo.ttf", true},
      {"fonts/MyFont.ttf", "fonts/MyFont_vemo.ttf", true},
      {"./MyFont.ttf", "./MyFont_vemo.ttf", true},
      {"fonts//MyFont.ttf/", "fonts/MyFont_vemo.ttf", true},
      {"/fonts/.hidden", "/fonts/.hidden_vemo.ttf", true},
      // Backslash and colon are ordinary name bytes here.
      {"C:\\fonts\\MyFont.otf", "C:\\fonts\\MyFont_vemo.otf", true},
      {"/", std::string(kNoStem) + "/", false},
      {"//", std::string(kNoStem) + "//", false},
      {"fonts/..", std::string(kNoStem) + "fonts/..", false},
      {"/fonts/../", std::string(kNoStem) + "/fonts/../", false},
  };
  check_default_output_paths(cases);
}

// A byte that is not valid UTF-8 in the stem is refused, and the message shows it as U+FFFD.
TEST(DefaultOutputPath, StemAndExtensionMustBeValidText) {
  const auto bad_stem = default_output_path(platform::OsPath(std::string("/fonts/\xFF.ttf")));
  ASSERT_FALSE(bad_stem.has_value());
  EXPECT_EQ(bad_stem.error().message, std::string(kNoStem) + "/fonts/\uFFFD.ttf");

  // An extension that is not valid text is replaced, the stem is kept.
  const auto bad_extension = default_output_path(platform::OsPath(std::string("fonts/a.\xFF")));
  ASSERT_TRUE(bad_extension.has_value()) << bad_extension.error().message;
  // native() checks the raw bytes, so the invalid extension is fully replaced by ".ttf".
  EXPECT_EQ(bad_extension->native(), "fonts/a_vemo.ttf");
}
#endif

}  // namespace
}  // namespace vemo
