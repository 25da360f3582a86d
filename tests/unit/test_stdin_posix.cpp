// Lines of standard input on POSIX after a line refused for its length: the rest of that line is
// skipped, however much of it is still unread, and the next read gives the line after it.
#if !defined(_WIN32)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "stdin_reads.h"

namespace vemo::platform {
namespace {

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
  for (std::size_t i = 0; held && i < count; ++i)
    reads.push_back(test_support::read_line_or_error());
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  return reads;
}

TEST(StdinPosix, TheRestOfARefusedLineIsSkipped) {
  for (const auto& c : test_support::refused_line_cases()) {
    EXPECT_EQ(reads_of(c.input, c.reads.size()), c.reads) << c.what;
  }
}

}  // namespace
}  // namespace vemo::platform

#endif
