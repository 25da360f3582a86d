// The reads after a line of standard input refused for its length, the same for every reader:
// the rest of that line is skipped, however much of it is still unread.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace vemo::test_support {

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
