// Conversions between the tool's UTF-8 text and Windows' UTF-16 strings.
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "platform/platform.h"
#include "platform/windows/win_detail.h"

namespace vemo::platform {
namespace win {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_high_surrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Code points above U+FFFF become a surrogate pair; for example U+1F600 gives 0xF600 after the
// subtraction, so 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
void append_utf16(std::wstring& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<wchar_t>(cp));
  } else {
    out.push_back(static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
  }
}

// Decodes UTF-16; `on_unpaired` decides what an unpaired surrogate becomes (false: give up).
template <class OnUnpaired>
bool decode_utf16(std::wstring_view text, std::string& out, OnUnpaired on_unpaired) {
  // Each UTF-16 unit yields at least one UTF-8 byte, so this is a lower bound on the growth.
  out.reserve(out.size() + text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Going through char16_t keeps each unit in the range 0 to 0xFFFF.
    const char32_t unit = static_cast<char16_t>(text[i]);
    // A high surrogate is paired only when a low one follows directly. One at the end of the text,
    // or before any other unit, counts as unpaired, as does a lone low surrogate.
    if (is_high_surrogate(unit) && i + 1 < text.size() &&
        is_low_surrogate(static_cast<char16_t>(text[i + 1]))) {
      const char32_t low = static_cast<char16_t>(text[++i]);
      // This reverses append_utf16: 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      utf8_append(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      if (!on_unpaired(out)) return false;
    } else {
      utf8_append(out, unit);
    }
  }
  return true;
}

}  // namespace

std::string utf16_to_utf8_lossy(std::wstring_view text) {
  std::string out;
  // Each unpaired surrogate becomes U+FFFD, so this conversion never fails.
  decode_utf16(text, out, [](std::string& s) {
    utf8_append(s, kReplacement);
    return true;
  });
  return out;
}

std::optional<std::string> utf16_to_utf8_exact(std::wstring_view text) {
  std::string out;
  // The first unpaired surrogate ends decoding, and the partly built text is dropped.
  if (!decode_utf16(text, out, [](std::string&) { return false; })) return std::nullopt;
  return out;
}

std::wstring utf8_to_utf16_lossy(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (const char32_t cp : utf8_decode(text)) append_utf16(out, cp);
  return out;
}

}  // namespace win

std::string os_text_lossy(const OsPath& path) {
  return win::utf16_to_utf8_lossy(path.native());
}

std::optional<std::string> os_text_exact(const OsPath& path) {
  return win::utf16_to_utf8_exact(path.native());
}

OsPath text_to_os_path(std::string_view utf8) {
  return OsPath(win::utf8_to_utf16_lossy(utf8));
}

}  // namespace vemo::platform
