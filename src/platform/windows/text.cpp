// Conversions between the tool's UTF-8 text and Windows' UTF-16 strings.
#include <optional>
#include <string>
#include <string_view>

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

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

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
  out.reserve(out.size() + text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = static_cast<char16_t>(text[i]);
    if (is_high_surrogate(unit) && i + 1 < text.size() &&
        is_low_surrogate(static_cast<char16_t>(text[i + 1]))) {
      const char32_t low = static_cast<char16_t>(text[++i]);
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      if (!on_unpaired(out)) return false;
    } else {
      append_utf8(out, unit);
    }
  }
  return true;
}

// Length of the valid UTF-8 sequence at the start of `bytes`, or, when it is invalid, the
// negated length of its maximal invalid prefix (at least 1).
int utf8_sequence(std::string_view bytes, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  int len = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k < len; ++k) {
    if (static_cast<std::size_t>(k) >= bytes.size()) return -k;
    const auto b = static_cast<unsigned char>(bytes[k]);
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return -k;
    cp = (cp << 6) | (b & 0x3F);
  }
  return len;
}

}  // namespace

std::string utf16_to_utf8_lossy(std::wstring_view text) {
  std::string out;
  decode_utf16(text, out, [](std::string& s) {
    append_utf8(s, kReplacement);
    return true;
  });
  return out;
}

std::optional<std::string> utf16_to_utf8_exact(std::wstring_view text) {
  std::string out;
  if (!decode_utf16(text, out, [](std::string&) { return false; })) return std::nullopt;
  return out;
}

std::wstring utf8_to_utf16_lossy(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t cp = 0;
    const int n = utf8_sequence(text, cp);
    append_utf16(out, n > 0 ? cp : kReplacement);
    text.remove_prefix(static_cast<std::size_t>(n > 0 ? n : -n));
  }
  return out;
}

bool utf8_valid(std::string_view bytes) {
  while (!bytes.empty()) {
    char32_t cp = 0;
    const int n = utf8_sequence(bytes, cp);
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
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
