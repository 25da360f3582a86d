/*
 * Decodes UTF-8 one scalar value at a time through next_scalar, and every walker here is built on
 * it: utf16be, utf8_decode, utf8_valid, quoted_text and trim_white_space each advance a shared
 * position by calling it repeatedly. Each ill-formed sequence becomes a single U+FFFD and consumes
 * its maximal valid prefix, so lossy decoding and the validity check agree on where text breaks.
 * Membership in the generated Unicode range tables is found by binary search. hex_digits gives the
 * unpadded hexadecimal used both in messages and by hex_upper.
 */
#include "base/text.h"

#include <algorithm>
#include <array>

#include "base/unicode_tables.h"

namespace vemo {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The binary search is correct only when the table's ranges are sorted ascending and do not
// overlap.
template <std::size_t N>
bool in_ranges(const std::array<unicode::CodePointRange, N>& ranges, char32_t cp) {
  // First range whose end is not below cp; cp is inside it or in no range.
  auto it =
      std::lower_bound(ranges.begin(), ranges.end(), cp,
                       [](const unicode::CodePointRange& r, char32_t v) { return r.last < v; });
  return it != ranges.end() && it->first <= cp;
}

// Decodes the scalar value at `pos` and advances past it. An ill-formed sequence yields
// U+FFFD and advances past its maximal valid prefix (at least one byte), so that lossy
// decoding replaces each broken sequence once.
char32_t next_scalar(std::string_view text, std::size_t& pos, bool& ok) {
  // The cast keeps bytes of 0x80 and above from turning negative through a signed char.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  ok = true;
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  char32_t value = 0;
  // Range of the second byte; it rules out overlongs, surrogates and values above U+10FFFF.
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  // C0 and C1 are left out because they could only start overlong two-byte forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    // After E0 the second byte must be at least A0, which rules out overlong three-byte forms.
    // After ED it must be at most 9F, which rules out the surrogates D800 to DFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    // After F0 the second byte must be at least 90, which rules out overlong forms. After F4 it
    // must be at most 8F, which caps the value at U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // A continuation byte, C0, C1 or F5 to FF in lead position consumes just itself.
    ++pos;
    ok = false;
    return kReplacement;
  }
  std::size_t i = pos + 1;
  for (std::size_t k = 1; k < length; ++k, ++i) {
    const bool in_range =
        i < text.size() && byte(i) >= (k == 1 ? low : 0x80) && byte(i) <= (k == 1 ? high : 0xBF);
    // The offending byte is not consumed. For example, E3 83 41 yields U+FFFD with pos left on 41,
    // which then decodes as 'A'.
    if (!in_range) {
      pos = i;
      ok = false;
      return kReplacement;
    }
    value = (value << 6) | (byte(i) & 0x3F);
  }
  pos = i;
  return value;
}

char32_t next_scalar(std::string_view text, std::size_t& pos) {
  bool ok = true;
  return next_scalar(text, pos, ok);
}

// Hexadecimal digits without leading zeros ("0" for zero).
std::string hex_digits(std::uint64_t value, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Sixteen hex digits hold any 64-bit value. Digits are produced lowest first and reversed below.
  char buffer[16];
  int n = 0;
  do {
    buffer[n++] = digits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  std::string out;
  while (n > 0) out.push_back(buffer[--n]);
  return out;
}

}  // namespace

std::vector<std::uint8_t> utf16be(std::string_view utf8) {
  std::size_t units = 0;
  // The first pass only counts UTF-16 units, so the output is sized once and filled by index.
  for (std::size_t pos = 0; pos < utf8.size();) units += next_scalar(utf8, pos) > 0xFFFF ? 2 : 1;

  std::vector<std::uint8_t> out(units * 2);
  std::size_t o = 0;
  const auto put = [&](std::uint32_t unit) {
    out[o++] = static_cast<std::uint8_t>(unit >> 8);
    out[o++] = static_cast<std::uint8_t>(unit & 0xFF);
  };
  for (std::size_t pos = 0; pos < utf8.size();) {
    const std::uint32_t v = next_scalar(utf8, pos);
    if (v <= 0xFFFF) {
      put(v);
    } else {
      // For U+1F600, v - 0x10000 is 0xF600. Its top ten bits 0x3D give D83D, and its low ten bits
      // 0x200 give DE00.
      put(0xD800 + ((v - 0x10000) >> 10));
      put(0xDC00 + ((v - 0x10000) & 0x3FF));
    }
  }
  return out;
}

Result<std::uint16_t> read_u16_be(std::span<const std::uint8_t> data, std::size_t offset,
                                  std::string_view label) {
  // Testing the remaining length instead of offset + 2 avoids overflow when offset is near
  // SIZE_MAX.
  if (offset > data.size() || data.size() - offset < 2) {
    return fail_string(std::string(label) + ": truncated u16 at 0x" + hex_digits(offset, true));
  }
  return static_cast<std::uint16_t>((data[offset] << 8) | data[offset + 1]);
}

std::string quoted_text(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 2);
  out.push_back('"');
  for (std::size_t pos = 0; pos < utf8.size();) {
    const std::size_t start = pos;
    bool ok = true;
    const char32_t cp = next_scalar(utf8, pos, ok);
    // Each continue inside the switch moves on to the next scalar in the loop, skipping the output
    // code below.
    switch (cp) {
      case U'\0':
        out += "\\0";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'"':
        out += "\\\"";
        continue;
      default:
        break;
    }
    // A plain space is never escaped, whatever the table holds.
    if (cp != U' ' && in_ranges(unicode::kEscapedInQuotes, cp)) {
      out += "\\u{" + hex_digits(cp, false) + "}";
    } else if (ok) {
      out.append(utf8.substr(start, pos - start));
    } else {
      utf8_append(out, cp);
    }
  }
  out.push_back('"');
  return out;
}

std::u32string utf8_decode(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) out.push_back(next_scalar(utf8, pos));
  return out;
}

bool utf8_valid(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    bool ok = true;
    next_scalar(bytes, pos, ok);
    if (!ok) return false;
  }
  return true;
}

void utf8_append(std::string& out, char32_t code_point) {
  // Surrogates and values past U+10FFFF have no UTF-8 form, so they are written as U+FFFD.
  if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) {
    code_point = kReplacement;
  }
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

bool is_white_space(char32_t code_point) {
  return in_ranges(unicode::kWhiteSpace, code_point);
}

std::string_view trim_white_space(std::string_view utf8) {
  // Ill-formed bytes are not white space, so they stay.
  std::size_t begin = utf8.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const std::size_t start = pos;
    bool ok = true;
    const char32_t cp = next_scalar(utf8, pos, ok);
    if (ok && is_white_space(cp)) continue;
    begin = std::min(begin, start);
    end = pos;
  }
  if (begin >= end) return utf8.substr(0, 0);
  return utf8.substr(begin, end - begin);
}

std::string hex_upper(std::uint32_t value, int min_digits) {
  std::string out = hex_digits(value, true);
  // Padding only lengthens the text: a value needing more than min_digits keeps all its digits.
  if (static_cast<int>(out.size()) < min_digits) out.insert(0, min_digits - out.size(), '0');
  return out;
}

}  // namespace vemo
