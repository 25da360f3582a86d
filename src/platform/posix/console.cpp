// Process and console services on POSIX systems: standard streams carry UTF-8 bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "platform/platform.h"
#include "platform/stdin_line.h"

namespace vemo::platform {
namespace {

std::vector<OsPath>& stored_args() {
  static std::vector<OsPath> args;
  return args;
}

SysError errno_error(int code) {
  return SysError{code, system_error_text(code), code == EEXIST};
}

void write_stream(std::FILE* stream, std::string_view utf8) {
  // Console output has no error path; a closed stream must not kill the run.
  if (!utf8.empty()) std::fwrite(utf8.data(), 1, utf8.size(), stream);
}

}  // namespace

void set_command_line(std::vector<OsPath> args_without_program) {
  // A closed standard stream gets /dev/null, so no file the tool opens can take its number and
  // receive console text.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) ::open("/dev/null", O_RDWR);
  }
  // A closed pipe on standard output reports EPIPE instead of ending the process, and a write
  // past the file size limit (`ulimit -f`) reports EFBIG: before the output is published that
  // fails the run with its error line; after it, a report that finds no room cannot undo it.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  stored_args() = std::move(args_without_program);
}

const std::vector<OsPath>& command_line_args() {
  return stored_args();
}

bool stdin_is_terminal() {
  return ::isatty(STDIN_FILENO) == 1;
}

void print_stdout(std::string_view utf8) noexcept {
  write_stream(stdout, utf8);
}

void print_stderr(std::string_view utf8) noexcept {
  // Keep program order when both streams go to the same terminal.
  std::fflush(stdout);
  write_stream(stderr, utf8);
  std::fflush(stderr);
}

SysResult<void> flush_stdout() {
  if (std::fflush(stdout) != 0) {
    const int code = errno;
    std::clearerr(stdout);
    return std::unexpected(errno_error(code));
  }
  return {};
}

namespace {

// The next byte of standard input, EOF at the end of input; a read that a signal interrupted
// is made again.
SysResult<int> next_stdin_byte() {
  for (;;) {
    const int c = std::getc(stdin);
    if (c != EOF) return c;
    const bool failed = std::ferror(stdin) != 0;
    const int code = errno;
    std::clearerr(stdin);
    if (!failed) return EOF;
    if (code != EINTR) return std::unexpected(errno_error(code));
  }
}

// The rest of a line refused for its length is still to be skipped, as HeldInput does (stdio
// holds what was read beyond it).
bool refused_line_rest_unread = false;

}  // namespace

SysResult<std::string> stdin_read_line() {
  while (refused_line_rest_unread) {
    const auto c = next_stdin_byte();
    if (!c) return std::unexpected(c.error());
    if (*c == EOF) {
      refused_line_rest_unread = false;
      return std::string();
    }
    if (*c == '\n') refused_line_rest_unread = false;
  }
  std::string line;
  for (;;) {
    const auto c = next_stdin_byte();
    if (!c) return std::unexpected(c.error());
    if (*c == EOF) break;
    line.push_back(static_cast<char>(*c));
    if (*c == '\n') break;
    if (over_line_bound(line, true)) {
      refused_line_rest_unread = true;
      return std::unexpected(line_too_long());
    }
  }
  if (over_line_bound(line, false)) return std::unexpected(line_too_long());
  drop_leading_byte_order_mark(line);
  if (!utf8_valid(line)) {
    return std::unexpected(SysError{0, "stream did not contain valid UTF-8", false});
  }
  return line;
}

void exit_process(int status) {
  std::fflush(stdout);
  std::exit(status);
}

std::uint32_t process_id() {
  return static_cast<std::uint32_t>(::getpid());
}

std::string system_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace vemo::platform
