// Lines of standard input on POSIX after a line refused for its length: the rest of that line is
// skipped, however much of it is still unread, and the next read gives the line after it.
#if !defined(_WIN32)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace vemo::platform {
namespace {

std::string read_line_or_error() {
  const auto line = stdin_read_line();
  return line ? *line : "error: " + line.error().text;
}

// The reads of standard input when it is a pipe that holds `input` and then ends.
std::vector<std::string> reads_of(const std::string& input, std::size_t count) {
  int ends[2];
  if (::pipe(ends) != 0) return {"pipe failed"};
  // Room for the whole input, so that it is written before the reads begin.
  const bool held =
      ::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20) >= static_cast<int>(input.size()) &&
      ::write(ends[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
  ::close(ends[1]);
  const int saved = ::dup(STDIN_FILENO);
  ::dup2(ends[0], STDIN_FILENO);
  ::close(ends[0]);
  std::vector<std::string> reads;
  if (!held) reads.push_back("the pipe does not hold the input");
  for (std::size_t i = 0; held && i < count; ++i) reads.push_back(read_line_or_error());
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  return reads;
}

TEST(StdinPosix, TheRestOfARefusedLineIsSkipped) {
  const std::string too_long = "error: line of standard input is longer than " +
                               std::to_string(kMaxInputLineBytes) + " bytes";
  const std::string far_past(200000, 'A');
  struct Case {
    std::string what;
    std::string input;
    std::vector<std::string> reads;  // the last one is the end of input
  };
  const Case cases[] = {
      {"far past the bound, then a line", far_past + "\nshort\n", {too_long, "short\n", ""}},
      {"far past the bound with CRLF", far_past + "\r\nshort\r\n", {too_long, "short\r\n", ""}},
      {"far past the bound, then an empty line and one without a break",
       far_past + "\n\nlast",
       {too_long, "\n", "last", ""}},
      {"far past the bound at the end of input", far_past, {too_long, "", ""}},
      {"a byte past the bound, then a line",
       std::string(kMaxInputLineBytes + 1, 'A') + "\nshort\n",
       {too_long, "short\n", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reads_of(c.input, c.reads.size()), c.reads) << c.what;
  }
}

}  // namespace
}  // namespace vemo::platform

#endif
