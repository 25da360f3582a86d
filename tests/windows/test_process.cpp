// The tool itself, started with standard input from an MSYS pty pipe or an ordinary pipe: only
// the terminal pipe makes the run interactive, which shows in the closing pause.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "check.h"
#include "platform/platform.h"

namespace vemo::wintest {
namespace {

namespace fs = std::filesystem;

// Holds the child's exit status and the text it wrote to standard output and standard error.
struct Outcome {
  DWORD status = 0;
  std::string out;
  std::string err;
};

// A missing or unreadable file gives an empty string, so a tool that wrote nothing compares as
// empty.
std::string file_text(const fs::path& path) {
  const auto data = platform::read_file(path);
  return data ? std::string(data->begin(), data->end()) : std::string();
}

HANDLE inheritable_file(const fs::path& path) {
  // Opens the file with an inheritable handle so the child can write to it. CREATE_ALWAYS
  // truncates output left by an earlier run.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs vemo_font.exe with `arguments` and the given standard input; output goes to files.
Outcome run_tool(const fs::path& dir, const std::wstring& arguments, HANDLE input) {
  const fs::path exe = executable_dir() / L"vemo_font.exe";
  const HANDLE out = inheritable_file(dir / L"out.txt");
  const HANDLE err = inheritable_file(dir / L"err.txt");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // The child uses the three given handles only because of this flag and the TRUE inherit argument
  // passed to CreateProcessW.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  // The executable path is quoted as the first token; the arguments are appended exactly as given.
  std::wstring command = L"\"" + exe.native() + L"\" " + arguments;
  Outcome outcome;
  if (CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                     &startup, &process)) {
    // Waits at most 60 seconds. A child still running after that reports the still-active code
    // instead of a real exit status.
    WaitForSingleObject(process.hProcess, 60000);
    GetExitCodeProcess(process.hProcess, &outcome.status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  } else {
    record_failure("cannot start " + show(exe), std::source_location::current());
  }
  // The parent's handles are closed before both files are read back.
  CloseHandle(out);
  CloseHandle(err);
  outcome.out = file_text(dir / L"out.txt");
  outcome.err = file_text(dir / L"err.txt");
  return outcome;
}

// This is the text the tool prints when it pauses before exiting; it is compared only as bytes.
const std::string kPause =
    "\xE6\x8C\x89\xE5\x9B\x9E\xE8\xBD\xA6\xE9\x94\xAE\xE9\x80\x80\xE5\x87\xBA...";
const std::string kMissingInput =
    "\n[error] missing input font; drag a .ttf/.otf file onto vemo_font.exe\n";

WIN_TEST(a_run_from_an_msys_terminal_pauses_after_an_error) {
  const auto dir = scratch_dir("msys_terminal_run");
  // The name has the MSYS pty pipe form the tool looks for, and includes this process id so
  // concurrent runs do not collide.
  const std::wstring name = L"\\\\.\\pipe\\msys-5e1f0c2a-" +
                            std::to_wstring(GetCurrentProcessId()) + L"-pty0-from-master";
  const HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1,
                                         4096, 4096, 0, nullptr);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE client =
      CreateFileW(name.c_str(), GENERIC_READ, 0, &inherit, OPEN_EXISTING, 0, nullptr);
  expect_true(server != INVALID_HANDLE_VALUE && client != INVALID_HANDLE_VALUE, "pty pipe");
  DWORD written = 0;
  // The Enter is queued before the tool starts, so its pause reads it and exits instead of waiting
  // until the timeout.
  WriteFile(server, "\r\n", 2, &written, nullptr);  // the Enter that ends the pause
  const Outcome outcome = run_tool(dir, L"", client);
  CloseHandle(client);
  CloseHandle(server);
  expect_equal(outcome.status, DWORD{1}, "exit status");
  expect_equal(outcome.err, kMissingInput, "error line");
  expect_true(outcome.out.ends_with("\n" + kPause), "pause after the usage: " + show(outcome.out));
}

WIN_TEST(a_run_with_piped_stdin_does_not_pause) {
  const auto dir = scratch_dir("piped_run");
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  expect_true(CreatePipe(&read_end, &write_end, &inherit, 0), "pipe");
  // The child gets only the read end and no writer remains open, so any read from standard input
  // sees end of input at once.
  SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
  CloseHandle(write_end);
  const Outcome outcome = run_tool(dir, L"", read_end);
  CloseHandle(read_end);
  expect_equal(outcome.status, DWORD{1}, "exit status");
  expect_equal(outcome.err, kMissingInput, "error line");
  expect_true(!outcome.out.empty() && outcome.out.find(kPause) == std::string::npos,
              "usage without a pause: " + show(outcome.out));
}

// The command-line form of one argument, as the C runtime splits it again.
std::wstring quote_argument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, n pending backslashes become 2n+1, which keeps them literal and escapes the
    // quote; before any other character they stay as they were.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

}  // namespace

// Used by the command-line tests through vemo_win_tests.exe --run-with-stale-temporary.
int run_tool_with_stale_temporary(const std::wstring& output,
                                  const std::vector<std::wstring>& tool_args) {
  // The tool is started suspended, so its process id is known before it runs. The stale file is
  // planted under the attempt-0 temporary name for that id, and only then is the tool resumed.
  const fs::path exe = executable_dir() / L"vemo_font.exe";
  std::wstring command = quote_argument(exe.native());
  for (const auto& argument : tool_args) command += L" " + quote_argument(argument);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (const HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    // The inherited standard handles must be marked inheritable, or the child would not receive
    // them.
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                      nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "cannot start %s\n", show(exe).c_str());
    return 100;
  }
  // Splits at the last separator, keeping it in the directory. For example, "C:\out\x.ttf" gives
  // "C:\out\" and "x.ttf"; with no separator the directory is empty.
  const std::size_t slash = output.find_last_of(L"\\/");
  const std::wstring directory = slash == std::wstring::npos ? L"" : output.substr(0, slash + 1);
  const std::wstring name = output.substr(slash == std::wstring::npos ? 0 : slash + 1);
  const fs::path stale =
      directory + L"." + name + L".vemo_font." + std::to_wstring(process.dwProcessId) + L".0.tmp";
  {
    auto file = platform::create_new_file(stale);
    const std::string_view content = "stale";
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    if (!file || !platform::write_all(*file, bytes)) {
      std::fprintf(stderr, "cannot create %s\n", show(stale).c_str());
      // The terminated child exits with 100, and that status is what the wait below returns.
      TerminateProcess(process.hProcess, 100);
    }
  }  // the stale file is closed before the tool runs
  ResumeThread(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  // Starting at 100 means a failed status query also returns 100.
  DWORD status = 100;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}

}  // namespace vemo::wintest
