// Windows path rules: parent, stem, extension, join, equality and the default output path.
#include <optional>
#include <string>

#include "check.h"
#include "platform/platform.h"
#include "remap/face_name.h"

namespace vemo::wintest {
namespace {

using platform::OsPath;

// Turns an optional path into optional text so expect_equal can compare strings and nullopt
// directly.
std::optional<std::wstring> native(const std::optional<OsPath>& path) {
  if (!path) return std::nullopt;
  return path->native();
}

WIN_TEST(parent_keeps_everything_before_the_last_component) {
  struct Case {
    const wchar_t* path;
    std::optional<std::wstring> parent;
  };
  // Trailing and doubled separators and "." are ignored, but ".." is kept as a component. A bare
  // name has the empty parent, while roots such as "C:", "C:\\", "\\" and a UNC share have none; a
  // share parent keeps its trailing backslash.
  const Case cases[] = {
      {L"C:\\fonts\\MyFont.otf", L"C:\\fonts"},
      {L"C:\\font.ttf", L"C:\\"},
      {L"C:font.ttf", L"C:"},
      {L"MyFont.TTF", L""},
      {L"a\\b\\", L"a"},
      {L"a/b", L"a"},
      {L"a/./b", L"a"},
      {L"a\\\\b", L"a"},
      {L".\\a", L"."},
      {L"a\\..", L"a"},
      {L"\\a", L"\\"},
      {L"/tmp/x/font.ttf", L"/tmp/x"},
      {L"\\\\server\\share\\a.ttf", L"\\\\server\\share\\"},
      {L"//server/share/a.ttf", L"//server/share/"},
      {L"\\\\?\\C:\\x\\y.ttf", L"\\\\?\\C:\\x"},
      {L"", std::nullopt},
      {L"C:", std::nullopt},
      {L"C:\\", std::nullopt},
      {L"\\", std::nullopt},
      {L"\\\\server\\share", std::nullopt},
      {L"\\\\server\\share\\", std::nullopt},
  };
  for (const Case& c : cases) {
    expect_equal(native(platform::path_parent(c.path)), c.parent, show(std::wstring_view(c.path)));
  }
}

WIN_TEST(stem_and_extension_split_the_last_name_at_its_last_dot) {
  struct Case {
    const wchar_t* path;
    std::optional<std::wstring> stem;
    std::optional<std::wstring> extension;
  };
  // The split happens at the last dot of the final name. A trailing dot gives an empty extension,
  // while no dot or only a leading dot gives none. A trailing "/." is skipped except in verbatim
  // paths, and "." or ".." gives neither part.
  const Case cases[] = {
      {L"C:\\fonts\\MyFont.otf", L"MyFont", L"otf"},
      {L"MyFont.TTF", L"MyFont", L"TTF"},
      {L"MyFont", L"MyFont", std::nullopt},
      {L"MyFont.", L"MyFont", L""},
      {L"a.b.ttf", L"a.b", L"ttf"},
      {L".fonts", L".fonts", std::nullopt},
      {L"..fonts", L".", L"fonts"},
      {L"C:x.ttf", L"x", L"ttf"},
      {L"dir.d\\name", L"name", std::nullopt},
      {L"dir.d/name", L"name", std::nullopt},
      {L"a/b.ttf/", L"b", L"ttf"},
      {L"a/b.ttf/.", L"b", L"ttf"},
      {L"\\\\?\\C:\\a/b.ttf", L"a/b", L"ttf"},  // a slash separates nothing in verbatim paths
      {L"\\\\?\\C:\\a\\.", std::nullopt, std::nullopt},
      {L"", std::nullopt, std::nullopt},
      {L"C:", std::nullopt, std::nullopt},
      {L"C:\\", std::nullopt, std::nullopt},
      {L"a\\..", std::nullopt, std::nullopt},
      {L".", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string context = show(std::wstring_view(c.path));
    expect_equal(native(platform::path_file_stem(c.path)), c.stem, "stem of " + context);
    expect_equal(native(platform::path_extension(c.path)), c.extension, "extension of " + context);
  }
}

WIN_TEST(join_adds_a_backslash_only_where_one_is_missing) {
  struct Case {
    const wchar_t* dir;
    const wchar_t* name;
    const wchar_t* joined;
  };
  // A backslash is added unless dir is empty, already ends in a separator, or is a bare drive.
  // Existing separators are kept as given, an absolute name replaces dir, and a rooted name keeps
  // only dir's drive.
  const Case cases[] = {
      {L"C:\\fonts", L"x.ttf", L"C:\\fonts\\x.ttf"},
      {L"C:\\", L"x.ttf", L"C:\\x.ttf"},
      {L"C:", L"x.ttf", L"C:x.ttf"},
      {L"", L"x.ttf", L"x.ttf"},
      {L"a/", L"x.ttf", L"a/x.ttf"},
      {L"/tmp/d", L"x.ttf", L"/tmp/d\\x.ttf"},
      {L"\\\\server\\share", L"x.ttf", L"\\\\server\\share\\x.ttf"},
      {L"C:\\a", L"D:\\b", L"D:\\b"},
      {L"C:\\a", L"\\b", L"C:\\b"},
  };
  for (const Case& c : cases) {
    expect_equal(platform::path_join(c.dir, c.name).native(), std::wstring(c.joined),
                 show(std::wstring_view(c.dir)) + " + " + show(std::wstring_view(c.name)));
  }
}

WIN_TEST(paths_compare_component_by_component) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    bool equal;
  };
  // Outside verbatim paths, separator style, repeats and "." do not matter. Only drive letters
  // ignore case; ".." is not resolved; a verbatim and a plain path never match; "" differs from
  // ".".
  const Case cases[] = {
      {L"a\\b\\", L"a/b", true},
      {L"a/./b", L"a\\b", true},
      {L"a\\\\b", L"a\\b", true},
      {L"./a", L".\\a", true},
      {L"C:\\x", L"c:/x", true},
      {L"//server/share/x", L"\\\\server\\share\\x", true},
      {L"\\\\?\\C:\\x", L"\\\\?\\c:\\x", true},
      {L"", L"", true},
      {L".\\a", L"a", false},
      {L"a", L"A", false},
      {L"C:\\x", L"C:x", false},
      {L"C:\\x", L"\\x", false},
      {L"\\\\server\\share\\x", L"\\\\SERVER\\share\\x", false},
      {L"\\\\?\\C:\\x", L"C:\\x", false},
      {L"\\\\?\\C:\\a\\.\\b", L"\\\\?\\C:\\a\\b", false},  // verbatim paths keep "."
      {L"a\\..\\b", L"b", false},
      {L"", L".", false},
  };
  for (const Case& c : cases) {
    const std::string context =
        show(std::wstring_view(c.a)) + " vs " + show(std::wstring_view(c.b));
    // Each pair is also compared swapped, so the answer must not depend on argument order.
    expect_equal(platform::paths_equal(c.a, c.b), c.equal, context);
    expect_equal(platform::paths_equal(c.b, c.a), c.equal, context + " (swapped)");
  }
}

WIN_TEST(default_output_path_follows_windows_path_rules) {
  struct Case {
    std::wstring input;
    std::wstring output;
  };
  // "_vemo" is inserted before the extension and the directory part is kept as written. A missing,
  // empty or non-text extension becomes ".ttf"; for example, "MyFont." gives "MyFont_vemo.ttf".
  const Case cases[] = {
      {L"C:\\fonts\\MyFont.otf", L"C:\\fonts\\MyFont_vemo.otf"},
      {L"MyFont.TTF", L"MyFont_vemo.TTF"},
      {L"MyFont", L"MyFont_vemo.ttf"},
      {L"MyFont.", L"MyFont_vemo.ttf"},
      {L"a.b.ttf", L"a.b_vemo.ttf"},
      {L".fonts", L".fonts_vemo.ttf"},
      {L"C:\\font.ttf", L"C:\\font_vemo.ttf"},
      {L"C:font.ttf", L"C:font_vemo.ttf"},
      {L"D:/fonts/x.ttf", L"D:/fonts\\x_vemo.ttf"},
      {L"\\\\server\\share\\x.otf", L"\\\\server\\share\\x_vemo.otf"},
      {L"C:\\fonts\\\x5B57\x4F53.ttf", L"C:\\fonts\\\x5B57\x4F53_vemo.ttf"},
      {std::wstring(L"x.t") + wchar_t(0xD800), L"x_vemo.ttf"},  // an extension that is no text
  };
  for (const Case& c : cases) {
    const auto output = default_output_path(c.input);
    expect_true(output.has_value(), "default output of " + show(c.input));
    if (output) expect_equal(output->native(), c.output, show(c.input));
  }
}

WIN_TEST(default_output_path_refuses_inputs_without_a_stem) {
  struct Case {
    std::wstring input;
    std::string message;
  };
  // Inputs with no stem are refused, and so is a stem holding an unpaired surrogate. The message
  // shows the input path, with that unit appearing as the escaped bytes written here.
  const Case cases[] = {
      {L"", "input has no valid file stem: "},
      {L"C:\\", "input has no valid file stem: C:\\"},
      {L"C:", "input has no valid file stem: C:"},
      {L"a\\..", "input has no valid file stem: a\\.."},
      {std::wstring(L"x") + wchar_t(0xDC00) + L".ttf",
       "input has no valid file stem: x\xEF\xBF\xBD.ttf"},
  };
  for (const Case& c : cases) {
    const auto output = default_output_path(c.input);
    expect_true(!output.has_value(), "no default output for " + show(c.input));
    if (!output) expect_equal(output.error().message, c.message, show(c.input));
  }
}

}  // namespace
}  // namespace vemo::wintest
