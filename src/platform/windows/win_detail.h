// Helpers shared by the Windows implementation of the platform layer (and its Windows tests).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace vemo::platform::win {

// UTF-16 to UTF-8; each unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8_lossy(std::wstring_view text);
// UTF-16 to UTF-8; none when the text holds an unpaired surrogate.
std::optional<std::string> utf16_to_utf8_exact(std::wstring_view text);
// UTF-8 to UTF-16; each maximal invalid subsequence becomes U+FFFD.
std::wstring utf8_to_utf16_lossy(std::string_view text);

// The error value of an operating-system error code; 80 and 183 say the name is taken.
SysError os_error(unsigned long code);
// os_error(GetLastError()).
SysError last_os_error();

// Display text of `code` from FormatMessageW's outcome: its raw message, or none together with
// the code of FormatMessageW's own failure.
std::string compose_system_error_text(int code, std::optional<std::wstring_view> message,
                                      unsigned long format_error);

// The console control handler that publishing installs while its temporary file exists: for
// Ctrl+C, Ctrl+Break and closing the console it deletes the file create_guarded_file guards
// and returns FALSE, so the system's handler ends the process.
int __stdcall remove_temporary_on_interrupt(unsigned long event);

// True for the name of an MSYS or Cygwin pty pipe, such as \msys-1888ae32e00d56aa-pty0-from-master.
bool is_msys_pty_pipe_name(std::wstring_view name);

}  // namespace vemo::platform::win
