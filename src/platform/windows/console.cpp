// Process and console services on Windows. A console is written and read through its
// wide-character interface, so Chinese text shows whatever the console's code page; redirected
// streams carry UTF-8 bytes.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "platform/platform.h"
#include "platform/stdin_line.h"
#include "platform/windows/win_detail.h"

// Arguments are used as the C runtime splits them; no wildcard expansion of dropped file names.
extern "C" {
int _dowildcard = 0;
}

namespace vemo::platform {
namespace {

constexpr wchar_t kCtrlZ = 0x1A;
constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";
constexpr std::string_view kUnpairedSurrogate =
    "Windows stdin in console mode does not support non-UTF-16 input; encountered unpaired "
    "surrogate";

std::vector<OsPath>& stored_args() {
  static std::vector<OsPath> args;
  return args;
}

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

void write_console(HANDLE handle, std::string_view utf8) {
  const std::wstring wide = win::utf8_to_utf16_lossy(utf8);
  std::wstring_view rest = wide;
  while (!rest.empty()) {
    // Large writes can fail on older consoles; a few thousand units at a time always work.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 8192));
    if (chunk < rest.size() && chunk > 1 && rest[chunk - 1] >= 0xD800 &&
        rest[chunk - 1] <= 0xDBFF) {
      --chunk;  // keep a surrogate pair in one write
    }
    DWORD written = 0;
    if (!WriteConsoleW(handle, rest.data(), chunk, &written, nullptr) || written == 0) return;
    rest.remove_prefix(written);
  }
}

void write_bytes(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

// Console output has no error path: a closed or missing stream must not end the run, nor a
// console text that finds no memory for its conversion (it is lost like a failed write).
void write_stream(DWORD which, std::string_view utf8) noexcept {
  const HANDLE handle = GetStdHandle(which);
  if (utf8.empty() || handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  if (is_console(handle)) {
    try {
      write_console(handle, utf8);
    } catch (...) {
    }
  } else {
    write_bytes(handle, utf8);
  }
}

// Units read from the console or bytes read from a redirected stdin beyond the current line.
HeldInput<std::wstring>& held_console_units() {
  static HeldInput<std::wstring> units;
  return units;
}

HeldInput<std::string>& held_bytes() {
  static HeldInput<std::string> bytes;
  return bytes;
}

// One line from the console as UTF-16. Ctrl+Z ends the input; what was typed before it on its
// line is the last line.
SysResult<std::wstring> read_console_line(HANDLE handle) {
  HeldInput<std::wstring>& held = held_console_units();
  std::wstring& pending = held.pending;
  for (;;) {
    held.skip_refused_rest();
    if (const std::size_t nl = pending.find(L'\n'); nl != std::wstring::npos) {
      std::wstring line = pending.substr(0, nl + 1);
      pending.erase(0, nl + 1);
      if (over_line_bound(line, false)) return std::unexpected(line_too_long());
      return line;
    }
    if (over_line_bound(pending, true)) return std::unexpected(held.refuse_unfinished_line());
    wchar_t buffer[4096];
    const auto room = static_cast<DWORD>(
        std::min<std::size_t>(std::size(buffer), kMaxHeldLineUnits - pending.size()));
    DWORD got = 0;
    CONSOLE_READCONSOLE_CONTROL control{};
    control.nLength = sizeof control;
    control.dwCtrlWakeupMask = 1u << kCtrlZ;
    if (!ReadConsoleW(handle, buffer, room, &got, &control)) {
      const DWORD code = GetLastError();
      if (code == ERROR_OPERATION_ABORTED) continue;  // Ctrl+C interrupted the read
      return std::unexpected(win::os_error(code));
    }
    if (got == 0) break;
    std::wstring_view chunk(buffer, got);
    if (const std::size_t z = chunk.find(kCtrlZ); z != std::wstring_view::npos) {
      pending.append(chunk.substr(0, z));
      break;
    }
    pending.append(chunk);
  }
  std::wstring line = held.take_last_line();
  if (over_line_bound(line, false)) return std::unexpected(line_too_long());
  return line;
}

// One line of redirected stdin as bytes; a broken pipe or a missing stream is the end of input.
SysResult<std::string> read_byte_line(HANDLE handle) {
  HeldInput<std::string>& held = held_bytes();
  std::string& pending = held.pending;
  for (;;) {
    held.skip_refused_rest();
    if (const std::size_t nl = pending.find('\n'); nl != std::string::npos) {
      std::string line = pending.substr(0, nl + 1);
      pending.erase(0, nl + 1);
      if (over_line_bound(line, false)) return std::unexpected(line_too_long());
      return line;
    }
    if (over_line_bound(pending, true)) return std::unexpected(held.refuse_unfinished_line());
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) break;
    char buffer[8192];
    // Reads stop where a line without LF is sure to be over the bound, not a buffer later.
    const auto room = static_cast<DWORD>(
        std::min<std::size_t>(sizeof buffer, kMaxHeldLineUnits - pending.size()));
    DWORD got = 0;
    if (!ReadFile(handle, buffer, room, &got, nullptr)) {
      const DWORD code = GetLastError();
      if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF || code == ERROR_INVALID_HANDLE) {
        break;
      }
      return std::unexpected(win::os_error(code));
    }
    if (got == 0) break;
    pending.append(buffer, got);
  }
  std::string line = held.take_last_line();
  if (over_line_bound(line, false)) return std::unexpected(line_too_long());
  return line;
}

}  // namespace

void set_command_line(std::vector<OsPath> args_without_program) {
  stored_args() = std::move(args_without_program);
}

const std::vector<OsPath>& command_line_args() {
  return stored_args();
}

bool stdin_is_terminal() {
  const HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  if (is_console(handle)) return true;
  // MSYS2 and Cygwin terminals give programs a named pipe instead of a console.
  if (GetFileType(handle) != FILE_TYPE_PIPE) return false;
  struct {
    FILE_NAME_INFO info;
    wchar_t more[MAX_PATH];
  } name{};
  if (!GetFileInformationByHandleEx(handle, FileNameInfo, &name, sizeof name)) return false;
  const std::size_t units = name.info.FileNameLength / sizeof(wchar_t);
  if (units > MAX_PATH) return false;
  return win::is_msys_pty_pipe_name(std::wstring_view(name.info.FileName, units));
}

void print_stdout(std::string_view utf8) noexcept {
  write_stream(STD_OUTPUT_HANDLE, utf8);
}

void print_stderr(std::string_view utf8) noexcept {
  write_stream(STD_ERROR_HANDLE, utf8);
}

// Output is written at once, so there is nothing left to flush.
SysResult<void> flush_stdout() {
  return {};
}

SysResult<std::string> stdin_read_line() {
  const HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
  if (is_console(handle)) {
    auto line = read_console_line(handle);
    if (!line) return std::unexpected(line.error());
    auto text = win::utf16_to_utf8_exact(*line);
    if (!text) return std::unexpected(SysError{0, std::string(kUnpairedSurrogate), false});
    drop_leading_byte_order_mark(*text);
    return std::move(*text);
  }
  auto line = read_byte_line(handle);
  if (!line) return line;
  drop_leading_byte_order_mark(*line);
  if (!utf8_valid(*line)) {
    return std::unexpected(SysError{0, std::string(kInvalidUtf8), false});
  }
  return line;
}

void exit_process(int status) {
  static_cast<void>(flush_stdout());
  std::fflush(nullptr);
  std::exit(status);
}

std::uint32_t process_id() {
  return static_cast<std::uint32_t>(GetCurrentProcessId());
}

namespace win {

bool is_msys_pty_pipe_name(std::wstring_view name) {
  const std::size_t slash = name.find_last_of(L'\\');
  if (slash != std::wstring_view::npos) name.remove_prefix(slash + 1);
  const bool environment = name.starts_with(L"msys-") || name.starts_with(L"cygwin-");
  return environment && name.find(L"-pty") != std::wstring_view::npos;
}

std::string compose_system_error_text(int code, std::optional<std::wstring_view> message,
                                      unsigned long format_error) {
  const std::string suffix = " (os error " + std::to_string(code) + ")";
  if (!message) {
    return "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
           std::to_string(format_error) + ")" + suffix;
  }
  const auto text = utf16_to_utf8_exact(*message);
  if (!text) {
    return "OS Error " + std::to_string(code) + " (FormatMessageW() returned invalid UTF-16)" +
           suffix;
  }
  // FormatMessageW ends its messages with a line break.
  std::wstring_view trimmed = *message;
  while (!trimmed.empty() && is_white_space(trimmed.back())) trimmed.remove_suffix(1);
  return utf16_to_utf8_lossy(trimmed) + suffix;
}

SysError os_error(unsigned long code) {
  const bool exists = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
  return SysError{static_cast<int>(code), system_error_text(static_cast<int>(code)), exists};
}

SysError last_os_error() {
  return os_error(GetLastError());
}

}  // namespace win

std::string system_error_text(int code) {
  wchar_t buffer[2048];
  DWORD message_code = static_cast<DWORD>(code);
  HMODULE module = nullptr;
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // NTSTATUS values that arrive as HRESULTs (FACILITY_NT_BIT) are described by ntdll.
  constexpr DWORD kFacilityNtBit = 0x10000000;
  if ((message_code & kFacilityNtBit) != 0) {
    module = GetModuleHandleW(L"NTDLL.DLL");
    if (module != nullptr) {
      message_code ^= kFacilityNtBit;
      flags |= FORMAT_MESSAGE_FROM_HMODULE;
    }
  }
  const DWORD length = FormatMessageW(flags, module, message_code, 0, buffer,
                                      static_cast<DWORD>(std::size(buffer)), nullptr);
  if (length == 0) return win::compose_system_error_text(code, std::nullopt, GetLastError());
  return win::compose_system_error_text(code, std::wstring_view(buffer, length), 0);
}

}  // namespace vemo::platform
