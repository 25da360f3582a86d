// What the POSIX and Windows readers of standard input share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"

namespace vemo::platform {

// The failure of a line longer than kMaxInputLineBytes.
inline SysError line_too_long() {
  return SysError{
      0, "line of standard input is longer than " + std::to_string(kMaxInputLineBytes) + " bytes",
      false};
}

// An unfinished line of this many bytes (or UTF-16 units) is over the bound whatever its last
// few are, a byte-order mark and a CR that may begin a CRLF included; no reader holds more.
inline constexpr std::size_t kMaxHeldLineUnits = kMaxInputLineBytes + 5;

namespace stdin_detail {

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Until the first line that is not empty has been read.
inline bool& at_input_start() {
  static bool at_start = true;
  return at_start;
}

constexpr std::size_t utf8_size(std::string_view bytes) {
  return bytes.size();
}

// A console line is UTF-16; a surrogate is half of a four-byte character.
constexpr std::size_t utf8_size(std::wstring_view units) {
  std::size_t size = 0;
  for (const wchar_t unit : units) {
    const auto u = static_cast<std::uint32_t>(unit);
    size += u < 0x80 ? 1 : u < 0x800 ? 2 : (u >= 0xD800 && u <= 0xDFFF) ? 2 : 3;
  }
  return size;
}

template <class Char>
bool content_over_bound(std::basic_string_view<Char> line, bool more_may_follow) {
  if (at_input_start()) {
    if constexpr (sizeof(Char) > 1) {
      if (line.starts_with(Char(0xFEFF))) line.remove_prefix(1);
    } else if (line.starts_with(kByteOrderMark)) {
      line.remove_prefix(kByteOrderMark.size());
    }
  }
  const bool ended = line.ends_with(Char('\n'));
  if (ended) line.remove_suffix(1);
  if ((ended || more_may_follow) && line.ends_with(Char('\r'))) line.remove_suffix(1);
  return utf8_size(line) > kMaxInputLineBytes;
}

}  // namespace stdin_detail

// Whether a line, as read so far, has more than kMaxInputLineBytes of content: its UTF-8 bytes
// before its line end (LF or CRLF), a byte-order mark at the start of input not counted. With
// `more_may_follow` (no LF yet, input not ended) a final CR may still begin a CRLF; at the end
// of input every byte is content. Redirected bytes and console UTF-16 are measured alike.
inline bool over_line_bound(std::string_view line, bool more_may_follow) {
  return stdin_detail::content_over_bound(line, more_may_follow);
}
inline bool over_line_bound(std::wstring_view line, bool more_may_follow) {
  return stdin_detail::content_over_bound(line, more_may_follow);
}

// What a reader of standard input holds beyond the lines it has returned. A line found over the
// bound before its line end came is refused at once and what is held of it dropped; the next
// read first skips the rest of it, up to and including its line end (or to the end of input),
// then reads its own line. A refusal so never waits for more input (endless input without a
// line end is refused at once), and the answer after it (the closing pause's Enter) is a line of
// its own.
template <class String>
struct HeldInput {
  String pending;         // read, not yet returned
  bool skipping = false;  // the rest of a refused line is still to be skipped

  SysError refuse_unfinished_line() {
    pending.clear();
    skipping = true;
    return line_too_long();
  }
  // Drops what is held of a refused line's rest; what follows its line end stays held.
  void skip_refused_rest() {
    if (!skipping) return;
    const auto end = pending.find(typename String::value_type('\n'));
    if (end == String::npos) {
      pending.clear();
      return;
    }
    pending.erase(0, end + 1);
    skipping = false;
  }
  // At the end of input nothing is left to skip.
  String take_last_line() {
    skip_refused_rest();
    skipping = false;
    return std::exchange(pending, String());
  }
};

// Answers files saved by Notepad or PowerShell begin with a byte-order mark; it is no part of
// the first answer, typed or redirected. Called with every line read, in order.
inline void drop_leading_byte_order_mark(std::string& line) {
  if (!stdin_detail::at_input_start() || line.empty()) return;
  stdin_detail::at_input_start() = false;
  if (line.starts_with(stdin_detail::kByteOrderMark)) {
    line.erase(0, stdin_detail::kByteOrderMark.size());
  }
}

}  // namespace vemo::platform
