// Text conversion, system error texts and standard input on Windows.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "check.h"
#include "platform/platform.h"
#include "platform/windows/win_detail.h"
#include "stdin_reads.h"

namespace vemo::wintest {
namespace {

using platform::OsPath;

// The UTF-8 encoding of U+FFFD, the replacement character expected wherever an unpaired surrogate
// was.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
// The same line limit in bytes that the platform's standard input reader enforces.
constexpr std::size_t kBound = platform::kMaxInputLineBytes;

// Each case gives the lossy result and whether the exact conversion must succeed. A valid
// surrogate pair becomes one four-byte sequence. A lone high or low surrogate becomes one
// replacement. The reversed pair (low, then high) becomes two, since neither half is paired.
WIN_TEST(os_strings_become_utf8_with_unpaired_surrogates_replaced) {
  struct Case {
    std::wstring os;
    std::string lossy;
    bool exact;  // the exact conversion succeeds (and equals the lossy one)
  };
  const Case cases[] = {
      {L"", "", true},
      {L"MyFont.ttf", "MyFont.ttf", true},
      {L"\x5B57\x4F53", "\xE5\xAD\x97\xE4\xBD\x93", true},
      {L"\xD83D\xDE00", "\xF0\x9F\x98\x80", true},
      {std::wstring(L"a") + wchar_t(0xD800) + L"b", "a" + std::string(kReplacement) + "b", false},
      {std::wstring(1, wchar_t(0xDC00)), std::string(kReplacement), false},
      {std::wstring(L"x") + wchar_t(0xD83D), "x" + std::string(kReplacement), false},
      {std::wstring{wchar_t(0xDE00), wchar_t(0xD83D)},
       std::string(kReplacement) + std::string(kReplacement), false},
  };
  for (const Case& c : cases) {
    expect_equal(platform::os_text_lossy(OsPath(c.os)), c.lossy, show(c.os));
    const auto exact = platform::os_text_exact(OsPath(c.os));
    expect_equal(exact.has_value(), c.exact, "exact conversion of " + show(c.os));
    // The strings are compared only when both sides agree the exact conversion succeeded, so a
    // wrong success flag is reported once and not again as a mismatch.
    if (exact && c.exact) expect_equal(*exact, c.lossy, show(c.os));
  }
}

WIN_TEST(text_becomes_utf16_os_paths) {
  struct Case {
    std::string text;
    std::wstring os;
  };
  // Invalid UTF-8 becomes U+FFFD. The literal "a\xFF" "b" is split because a hex escape would
  // otherwise swallow the following b as a digit.
  const Case cases[] = {
      {"", L""},
      {"C:\\fonts\\a.ttf", L"C:\\fonts\\a.ttf"},
      {"\xE5\xAD\x97\xE4\xBD\x93.ttf", L"\x5B57\x4F53.ttf"},
      {"\xF0\x9F\x98\x80", L"\xD83D\xDE00"},
      {"a\xFF"
       "b",
       L"a\xFFFD"
       L"b"},
      {"\xE5\xAD", L"\xFFFD"},  // a truncated sequence is one replacement
  };
  for (const Case& c : cases) {
    expect_equal(platform::text_to_os_path(c.text).native(), c.os, show(c.text));
  }
}

// Only the shape is checked, not the wording: a message, then " (os error N)". The message must be
// one line with no trailing space.
WIN_TEST(system_error_text_is_the_message_then_the_code) {
  for (const int code : {2, 3, 5, 80, 183}) {
    const std::string text = platform::system_error_text(code);
    const std::string suffix = " (os error " + std::to_string(code) + ")";
    expect_true(text.size() > suffix.size() && text.ends_with(suffix),
                show(text) + " ends with " + show(suffix));
    // The suffix is cut off to leave the message, which the next check requires to be non-empty,
    // one line and trimmed.
    const std::string message = text.substr(0, text.size() - suffix.size());
    expect_true(!message.empty() && message.find_first_of("\r\n") == std::string::npos &&
                    message.back() != ' ',
                "one trimmed line: " + show(message));
  }
}

// 0x1234567 is 19088743 in decimal. No message exists for it, so the text embeds FormatMessageW's
// own error code between the prefix and suffix.
WIN_TEST(system_error_text_of_an_unknown_code_names_formatmessage_failure) {
  const std::string text = platform::system_error_text(0x1234567);
  const std::string prefix = "OS Error 19088743 (FormatMessageW() returned error ";
  const std::string suffix = ") (os error 19088743)";
  expect_true(text.starts_with(prefix) && text.ends_with(suffix), show(text));
  // The inner part is checked only when there is text between prefix and suffix. It must be all
  // digits and nonzero.
  if (text.size() > prefix.size() + suffix.size()) {
    const std::string inner =
        text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
    expect_true(inner.find_first_not_of("0123456789") == std::string::npos && inner != "0",
                "FormatMessageW's own error code: " + show(inner));
  }
}

// The message text and FormatMessageW's error are passed in directly. This covers trimming (line
// breaks, U+3000, tab), the fallback for invalid UTF-16, and the fallback for a missing message,
// which reports the third argument.
WIN_TEST(system_error_text_composition) {
  using platform::win::compose_system_error_text;
  expect_equal(compose_system_error_text(5, L"Access is denied.\r\n", 0),
               std::string("Access is denied. (os error 5)"), "trailing line break");
  expect_equal(compose_system_error_text(5, L"x \x3000\t\r\n", 0), std::string("x (os error 5)"),
               "trailing Unicode white space");
  expect_equal(compose_system_error_text(5, std::wstring(L"bad") + wchar_t(0xD800), 0),
               std::string("OS Error 5 (FormatMessageW() returned invalid UTF-16) (os error 5)"),
               "invalid UTF-16");
  expect_equal(compose_system_error_text(77, std::nullopt, 317),
               std::string("OS Error 77 (FormatMessageW() returned error 317) (os error 77)"),
               "no message");
}

// Runs `body` with standard input replaced by the read end of a pipe that `bytes` are written
// into, by a thread of their own when they are more than the pipe holds.
template <class Body>
void with_piped_stdin(std::string_view bytes, Body body) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  // 1 << 16 bytes is the requested pipe buffer size. Larger inputs rely on the writer thread.
  if (!CreatePipe(&read_end, &write_end, nullptr, 1 << 16)) {
    record_failure("CreatePipe", std::source_location::current());
    return;
  }
  // The writer runs on its own thread because WriteFile blocks once the pipe is full, until `body`
  // reads. Closing the write end is what makes the reader see end of input.
  std::thread writer([bytes, write_end] {
    DWORD written = 0;
    WriteFile(write_end, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(write_end);
  });
  // Standard input is swapped for the read end and restored before any handle is closed, so later
  // tests get the original handle back.
  const HANDLE saved = GetStdHandle(STD_INPUT_HANDLE);
  SetStdHandle(STD_INPUT_HANDLE, read_end);
  body();
  SetStdHandle(STD_INPUT_HANDLE, saved);
  // The read end is closed before the join, so a writer still blocked on input that `body` never
  // read gets a failed write and finishes.
  CloseHandle(read_end);
  writer.join();
}

WIN_TEST(redirected_stdin_is_read_line_by_line_as_utf8) {
  // Lines keep their own terminators, "\r\n" included. The last line is returned without one, and
  // end of input reads as an empty string on every further call.
  with_piped_stdin("one\r\n\xE5\xAD\x97\nlast", [] {
    expect_equal(test_support::read_line_or_error(), std::string("one\r\n"), "first line");
    expect_equal(test_support::read_line_or_error(), std::string("\xE5\xAD\x97\n"), "second line");
    expect_equal(test_support::read_line_or_error(), std::string("last"), "line without a break");
    expect_equal(test_support::read_line_or_error(), std::string(), "end of input");
    expect_equal(test_support::read_line_or_error(), std::string(), "still the end");
  });
}

WIN_TEST(redirected_stdin_that_is_not_utf8_is_an_error) {
  // The first line is not valid UTF-8. It is reported as an error in place of the line, and the
  // reader resumes with the next line.
  with_piped_stdin("\xC3\x28\nok\n", [] {
    expect_equal(test_support::read_line_or_error(),
                 std::string("error: stream did not contain valid UTF-8"), "invalid line");
    expect_equal(test_support::read_line_or_error(), std::string("ok\n"), "the next line");
    expect_equal(test_support::read_line_or_error(), std::string(), "end of input");
  });
}

// The rest of a line refused for its length is skipped: the next read gives the next line.
WIN_TEST(redirected_stdin_skips_the_rest_of_an_over_long_line) {
  // Cases come from the shared `test_support` table. Each case gets a fresh pipe, and each read's
  // position is named in the message.
  for (const auto& c : test_support::refused_line_cases()) {
    with_piped_stdin(c.input, [&c] {
      for (std::size_t i = 0; i < c.reads.size(); ++i) {
        expect_equal(test_support::read_line_or_error(), c.reads[i],
                     c.what + ", read " + show(i + 1));
      }
    });
  }
}

WIN_TEST(msys_and_cygwin_pty_pipe_names) {
  struct Case {
    const wchar_t* name;
    bool pty;
  };
  // These cases define the pattern. An optional leading backslash or a `\Device\NamedPipe\` prefix
  // is accepted. The name itself must start with msys- or cygwin-, and a -pipe- name is no pty.
  const Case cases[] = {
      {L"\\msys-1888ae32e00d56aa-pty0-from-master", true},
      {L"\\cygwin-e022582115c10879-pty4-from-master", true},
      {L"msys-1888ae32e00d56aa-pty12-to-master", true},
      {L"\\msys-1888ae32e00d56aa-pipe-0x14", false},
      {L"\\my-msys-1888ae32e00d56aa-pty0-from-master", false},
      {L"\\msys-pty\\other-pipe", false},
      {L"\\Device\\NamedPipe\\msys-1-pty0-from-master", true},
      {L"", false},
  };
  for (const Case& c : cases) {
    expect_equal(platform::win::is_msys_pty_pipe_name(c.name), c.pty,
                 show(std::wstring_view(c.name)));
  }
}

// Reports stdin_is_terminal with standard input replaced by the client end of a named pipe.
bool terminal_with_named_pipe(const std::wstring& name) {
  // The server end is outbound only and the client opens it for reading, so the client handle
  // behaves as standard input.
  const std::wstring full = L"\\\\.\\pipe\\" + name;
  const HANDLE server = CreateNamedPipeW(full.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1,
                                         4096, 4096, 0, nullptr);
  if (server == INVALID_HANDLE_VALUE) {
    record_failure("CreateNamedPipeW " + show(full), std::source_location::current());
    return false;
  }
  const HANDLE client =
      CreateFileW(full.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  const HANDLE saved = GetStdHandle(STD_INPUT_HANDLE);
  // This exercises detection through a real named-pipe handle rather than a bare name string.
  SetStdHandle(STD_INPUT_HANDLE, client);
  const bool terminal = platform::stdin_is_terminal();
  SetStdHandle(STD_INPUT_HANDLE, saved);
  CloseHandle(client);
  CloseHandle(server);
  return terminal;
}

WIN_TEST(stdin_is_a_terminal_through_an_msys_pty_pipe) {
  // The process id inside each name keeps these pipes from colliding with another running test
  // process.
  const std::wstring unique = std::to_wstring(GetCurrentProcessId());
  expect_true(terminal_with_named_pipe(L"msys-1888ae32e00d" + unique + L"-pty0-from-master"),
              "msys pty pipe");
  expect_true(terminal_with_named_pipe(L"cygwin-e022582115c1" + unique + L"-pty1-from-master"),
              "cygwin pty pipe");
  expect_true(!terminal_with_named_pipe(L"msys-1888ae32e00d" + unique + L"-pipe-0x1"),
              "msys pipe that is no pty");
  expect_true(!terminal_with_named_pipe(L"vemo-" + unique + L"-pty0-from-master"),
              "other named pipe");
  // An anonymous pipe has no pty name, so it must not count as a terminal.
  with_piped_stdin("", [] { expect_true(!platform::stdin_is_terminal(), "anonymous pipe"); });
}

WIN_TEST(stdin_from_a_file_is_no_terminal) {
  const auto dir = scratch_dir("stdin_file");
  const std::wstring path = (dir / L"input.txt").native();
  // CREATE_NEW succeeds because `scratch_dir` just emptied the directory.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  const HANDLE saved = GetStdHandle(STD_INPUT_HANDLE);
  SetStdHandle(STD_INPUT_HANDLE, file);
  expect_true(!platform::stdin_is_terminal(), "disk file");
  SetStdHandle(STD_INPUT_HANDLE, saved);
  CloseHandle(file);
}

// Puts key presses for `keys` into the console's input buffer, as if typed.
bool type_keys(HANDLE console, std::wstring_view keys) {
  // One key-down record per UTF-16 unit, with no key-up records. Surrogate halves go in as
  // separate records, and only `\r` carries VK_RETURN. The function returns true only when every
  // record was written.
  std::vector<INPUT_RECORD> records;
  for (const wchar_t key : keys) {
    INPUT_RECORD record{};
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent.bKeyDown = TRUE;
    record.Event.KeyEvent.wRepeatCount = 1;
    record.Event.KeyEvent.uChar.UnicodeChar = key;
    if (key == L'\r') record.Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
    records.push_back(record);
  }
  DWORD written = 0;
  return WriteConsoleInputW(console, records.data(), static_cast<DWORD>(records.size()),
                            &written) &&
         written == records.size();
}

// This needs a real console, so it runs only when named. Case order matters: "after" checks that
// reading recovers after the surrogate error, and the Ctrl+Z line (0x1A) must come last since it
// ends input.
WIN_CONSOLE_TEST(console_input_is_read_as_utf16_and_converted) {
  const HANDLE console = GetStdHandle(STD_INPUT_HANDLE);
  expect_true(platform::stdin_is_terminal(), "standard input is a console");
  struct Case {
    std::wstring typed;
    std::string line;
  };
  const Case cases[] = {
      {L"\x4E2D\x6587 \xD83D\xDE00\r", "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80\r\n"},
      {std::wstring(L"a") + wchar_t(0xD800) + L"\r",
       "error: Windows stdin in console mode does not support non-UTF-16 input; encountered "
       "unpaired surrogate"},
      {L"after\r", "after\r\n"},
      {std::wstring(1, wchar_t(0x1A)) + L"\r", ""},  // Ctrl+Z ends the input
  };
  for (const Case& c : cases) {
    expect_true(type_keys(console, c.typed), "typing " + show(c.typed));
    expect_equal(test_support::read_line_or_error(), c.line, show(c.typed));
  }
}

// The line bound holds for the UTF-8 a typed line becomes, not for its UTF-16 units: U+4E2D
// (中) is one unit and three bytes, U+1F600 two units and four bytes.
WIN_CONSOLE_TEST(console_line_bound_is_counted_in_utf8_bytes) {
  const HANDLE console = GetStdHandle(STD_INPUT_HANDLE);
  const std::string too_long =
      "error: line of standard input is longer than " + std::to_string(kBound) + " bytes";
  // Builds a string of `count` copies of `unit`; the cases below use it for lines whose UTF-8 size
  // lands near `kBound`.
  const auto repeat = [](std::wstring_view unit, std::size_t count) {
    std::wstring text;
    for (std::size_t i = 0; i < count; ++i) text += unit;
    return text;
  };
  struct Case {
    std::string what;
    std::wstring typed;  // without the Enter key
    bool read;
  };
  // In UTF-8 bytes, the first case is 3*(kBound/3)+2 and the second one byte more. The surrogate
  // case is 4*(kBound/4) bytes but only half that in units, so counting units would let too-long
  // lines through.
  const Case cases[] = {
      {"bound in three-byte characters and ASCII", repeat(L"\x4E2D", kBound / 3) + L"ab", true},
      {"three-byte characters and ASCII, a byte past the bound",
       repeat(L"\x4E2D", kBound / 3) + L"abc", false},
      {"a three-byte character past the bound, a third of it in units",
       repeat(L"\x4E2D", kBound / 3 + 1), false},
      {"bound in surrogate pairs", repeat(L"\xD83D\xDE00", kBound / 4), true},
      {"surrogate pairs, a byte past the bound", repeat(L"\xD83D\xDE00", kBound / 4) + L"a", false},
      {"bound in ASCII", std::wstring(kBound, L'a'), true},
      {"ASCII, a byte past the bound", std::wstring(kBound + 1, L'a'), false},
      // Far more than a reader holds: the rest of it is no answer to the next read.
      {"ASCII far past the bound", std::wstring(200000, L'a'), false},
      {"bound in ASCII after a refused line", std::wstring(kBound, L'b'), true},
  };
  for (const Case& c : cases) {
    expect_true(type_keys(console, c.typed + L"\r"), "typing " + c.what);
    // An accepted line is the exact UTF-8 of what was typed plus "\r\n". Every typed string here
    // has paired surrogates only, so the exact conversion has a value.
    const std::string expected =
        c.read ? *platform::win::utf16_to_utf8_exact(c.typed) + "\r\n" : too_long;
    const std::string line = test_support::read_line_or_error();
    // Only the first 80 bytes and the size are shown, since these lines run close to `kBound`.
    expect_true(line == expected, c.what + ": got " + show(line.substr(0, 80)) + " of " +
                                      show(line.size()) + " bytes");
  }
  // A last short line confirms that the 200000-unit remainder and the refusals left nothing behind
  // for the next read.
  expect_true(type_keys(console, L"after\r"), "typing the next line");
  expect_equal(test_support::read_line_or_error(), std::string("after\r\n"),
               "the line after a refused one");
}

}  // namespace
}  // namespace vemo::wintest
