// Runner of the Windows-only checks: runs every registered test, or those named on the command
// line, and exits with 1 when any expectation failed.
#include "check.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "platform/windows/win_detail.h"

namespace vemo::wintest {
namespace {

// One registered test; `needs_console` marks a test that `wmain` runs only when it is named on the
// command line.
struct Test {
  const char* name;
  TestFunction function;
  bool needs_console;
};

// A function-local static, so the `Registration` objects that tests define at namespace scope in
// other files can append to it during static initialization, before `wmain` runs.
std::vector<Test>& tests() {
  static std::vector<Test> all;
  return all;
}

// Failed expectations across the whole run. `wmain` compares the value before and after each test
// to give that test its verdict.
int& failures() {
  static int count = 0;
  return count;
}

// Every directory handed out by `scratch_dir`, kept here so that `wmain` can remove them all after
// the last test.
std::vector<std::filesystem::path>& scratch_dirs() {
  static std::vector<std::filesystem::path> dirs;
  return dirs;
}

}  // namespace

Registration::Registration(const char* name, TestFunction function, bool needs_console) {
  tests().push_back({name, function, needs_console});
}

void record_failure(std::string_view what, std::source_location where) {
  ++failures();
  std::fprintf(stderr, "%s:%u: FAILED: %.*s\n", where.file_name(),
               static_cast<unsigned>(where.line()), static_cast<int>(what.size()), what.data());
}

// Control bytes below 0x20 and 0x7F become `\xNN`: "a\nb" shows as "a\x0Ab" inside quotes. Bytes
// from 0x80 up pass unchanged, so valid UTF-8 stays readable.
std::string show(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

// The lossy conversion lets strings with unpaired surrogates still be shown. The `L` prefix tells
// wide text apart in messages.
std::string show(std::wstring_view text) {
  return "L" + show(platform::win::utf16_to_utf8_lossy(text));
}

std::string show(bool value) {
  return value ? "true" : "false";
}

// 32768 wide characters is room for the longest extended-length path. The returned length is the
// number of characters copied, so the resize drops the unused fill.
std::filesystem::path executable_dir() {
  std::wstring buffer(32768, L'\0');
  const DWORD length =
      GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(length);
  return std::filesystem::path(buffer).parent_path();
}

// The process id and test name in the directory name keep concurrent runs and different tests
// apart. The `remove_all` first empties a leftover of the same name, and errors are ignored in
// both calls.
std::filesystem::path scratch_dir(std::string_view test_name) {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  const std::filesystem::path dir =
      std::filesystem::path(std::wstring(temp, length)) /
      ("vemo_win_tests_" + std::to_string(GetCurrentProcessId()) + "_" + std::string(test_name));
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  std::filesystem::create_directories(dir, ignored);
  scratch_dirs().push_back(dir);
  return dir;
}

}  // namespace vemo::wintest

int wmain(int argc, wchar_t** argv) {
  using namespace vemo::wintest;
  // The executable re-invoked with this flag and at least an output argument acts as a helper. It
  // returns the status of `run_tool_with_stale_temporary` and runs no tests.
  const std::wstring_view helper = L"--run-with-stale-temporary";
  if (argc >= 3 && argv[1] == helper) {
    return run_tool_with_stale_temporary(argv[2], std::vector<std::wstring>(argv + 3, argv + argc));
  }
  int run = 0;
  for (const auto& test : tests()) {
    bool named = false;
    // A test is named when any argument, converted to UTF-8, equals its name.
    for (int i = 1; i < argc; ++i) {
      named = named || vemo::platform::win::utf16_to_utf8_lossy(argv[i]) == test.name;
    }
    // With no arguments every test runs except console tests. With arguments only named tests run,
    // console ones included. For example, "check.exe foo" runs just foo.
    if (!named && (argc >= 2 || test.needs_console)) continue;
    const int before = failures();
    test.function();
    ++run;
    std::printf("%s %s\n", failures() == before ? "ok    " : "FAILED", test.name);
    // The flush makes each verdict visible before the next test starts, even when stdout is a
    // redirected, buffered stream.
    std::fflush(stdout);
  }
  std::error_code ignored;
  for (const auto& dir : scratch_dirs()) std::filesystem::remove_all(dir, ignored);
  // A run where nothing matched fails, so a misspelled test name cannot pass silently.
  if (run == 0) {
    std::fprintf(stderr, "no test matched\n");
    return 1;
  }
  std::printf("%d tests, %d failed expectations\n", run, failures());
  return failures() == 0 ? 0 : 1;
}
