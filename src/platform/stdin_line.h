// What the POSIX and Windows readers of standard input share.
#pragma once

#include <string>

#include "platform/platform.h"

namespace vemo::platform {

// The failure of a line longer than kMaxInputLineBytes.
inline SysError line_too_long() {
  return SysError{0,
                  "line of standard input is longer than " + std::to_string(kMaxInputLineBytes) +
                      " bytes",
                  false};
}

// Answers files saved by Notepad or PowerShell begin with a byte-order mark; it is no part of
// the first answer, typed or redirected. Called with every line read, in order.
inline void drop_leading_byte_order_mark(std::string& line) {
  static bool at_start = true;
  if (!at_start || line.empty()) return;
  at_start = false;
  if (line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
}

}  // namespace vemo::platform
