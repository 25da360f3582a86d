// Removal of the temporary output file when the run is interrupted, on Windows. The console
// calls the handler on a thread of its own, so the path is guarded by a lock.
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/windows/win_detail.h"

namespace vemo::platform {
namespace {

SRWLOCK cleanup_lock = SRWLOCK_INIT;
std::wstring cleanup_path;  // empty: nothing to remove
bool handler_installed = false;

}  // namespace

namespace win {

BOOL WINAPI remove_temporary_on_interrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  AcquireSRWLockExclusive(&cleanup_lock);
  // The file is open for writing; shared for deletion, it goes when the process ends.
  if (!cleanup_path.empty()) DeleteFileW(cleanup_path.c_str());
  cleanup_path.clear();
  ReleaseSRWLockExclusive(&cleanup_lock);
  // Not handled: the next handler, the system's, ends the process as it would have.
  return FALSE;
}

}  // namespace win

void set_interrupt_cleanup(const OsPath& path) {
  std::wstring prepared = path.native();
  AcquireSRWLockExclusive(&cleanup_lock);
  cleanup_path.swap(prepared);
  ReleaseSRWLockExclusive(&cleanup_lock);
  if (!handler_installed) {
    handler_installed = SetConsoleCtrlHandler(win::remove_temporary_on_interrupt, TRUE) != 0;
  }
}

void clear_interrupt_cleanup() {
  if (handler_installed) {
    SetConsoleCtrlHandler(win::remove_temporary_on_interrupt, FALSE);
    handler_installed = false;
  }
  AcquireSRWLockExclusive(&cleanup_lock);
  cleanup_path.clear();
  ReleaseSRWLockExclusive(&cleanup_lock);
}

}  // namespace vemo::platform
