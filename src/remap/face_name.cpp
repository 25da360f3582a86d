/*
 * Checks a face name against GDI's limits and works out where the output goes by default:
 * validate_face_name rejects blank names, control characters and names longer than 31 UTF-16
 * units, and default_output_path names the output <stem>_vemo.<extension> beside the input.
 */
#include "remap/face_name.h"

#include <cstddef>
#include <optional>
#include <string>

#include "base/text.h"

namespace vemo {

namespace {
// GDI's LOGFONT face name holds 32 UTF-16 units including the terminator.
constexpr std::size_t kMaxFaceNameUnits = 31;
}  // namespace

Result<void> validate_face_name(std::string_view face_name) {
  if (trim_white_space(face_name).empty()) return fail_str("face_name must not be empty");
  const std::u32string scalars = utf8_decode(face_name);
  std::size_t units = 0;
  for (const char32_t cp : scalars) {
    // Covers C0 controls including NUL, DEL and the C1 range.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      return fail_str("face_name must not contain NUL or control characters");
    }
    // A character above U+FFFF takes a surrogate pair, so 16 such characters make 32 units and are
    // refused.
    units += cp > 0xFFFF ? 2 : 1;
  }
  if (units > kMaxFaceNameUnits) {
    return fail_string("face_name is " + std::to_string(units) +
                       " UTF-16 code units; GDI-compatible names are limited to 31");
  }
  return {};
}

Result<platform::OsPath> default_output_path(const platform::OsPath& input) {
  // An input with no parent is joined onto an empty path.
  const platform::OsPath directory = platform::path_parent(input).value_or(platform::OsPath());
  const std::optional<platform::OsPath> stem_path = platform::path_file_stem(input);
  const std::optional<std::string> stem =
      stem_path ? platform::os_text_exact(*stem_path) : std::nullopt;
  if (!stem) {
    return fail_string("input has no valid file stem: " + platform::path_display(input));
  }
  // Used when the extension is absent, empty or not exact text: "font" gives "font_vemo.ttf".
  std::string extension = "ttf";
  if (const auto extension_path = platform::path_extension(input)) {
    const std::optional<std::string> text = platform::os_text_exact(*extension_path);
    if (text && !text->empty()) extension = *text;
  }
  return platform::path_join(directory, platform::text_to_os_path(*stem + "_vemo." + extension));
}

}  // namespace vemo
