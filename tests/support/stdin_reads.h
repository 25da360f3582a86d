// Reads of standard input as the tests of every platform's reader compare them.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace vemo::test_support {

// The next line of standard input, or "error: " and the failure's text.
inline std::string read_line_or_error() {
  const auto line = platform::stdin_read_line();
  return line ? *line : "error: " + line.error().text;
}

// The reads after a line refused for its length, the same for every reader: the rest of that
// line is skipped, however much of it is still unread.
struct RefusedLineCase {
  std::string what;
  std::string input;
  // A failed read as "error: " and its text; the last read is the end of input.
  std::vector<std::string> reads;
};

inline std::vector<RefusedLineCase> refused_line_cases() {
  const std::string too_long = "error: line of standard input is longer than " +
                               std::to_string(platform::kMaxInputLineBytes) + " bytes";
  const std::string far_past(200000, 'A');
  return {
      {"far past the bound, then a line", far_past + "\nshort\n", {too_long, "short\n", ""}},
      {"far past the bound with CRLF", far_past + "\r\nshort\r\n", {too_long, "short\r\n", ""}},
      {"far past the bound, then an empty line and one without a break",
       far_past + "\n\nlast",
       {too_long, "\n", "last", ""}},
      {"far past the bound at the end of input", far_past, {too_long, "", ""}},
      {"a byte past the bound, then a line",
       std::string(platform::kMaxInputLineBytes + 1, 'A') + "\nshort\n",
       {too_long, "short\n", ""}},
  };
}

}  // namespace vemo::test_support
