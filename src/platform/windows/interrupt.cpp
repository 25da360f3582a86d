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

// Holds the lock until the scope is left, however it is left.
struct Locked {
  Locked() { AcquireSRWLockExclusive(&cleanup_lock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  ~Locked() { ReleaseSRWLockExclusive(&cleanup_lock); }
};

}  // namespace

namespace win {

BOOL WINAPI remove_temporary_on_interrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  {
    const Locked locked;
    // The file is open for writing; shared for deletion, it goes when the process ends.
    if (!cleanup_path.empty()) DeleteFileW(cleanup_path.c_str());
    cleanup_path.clear();
  }
  // Not handled: the next handler, the system's, ends the process as it would have.
  return FALSE;
}

}  // namespace win

SysResult<OutputFile> create_guarded_file(const OsPath& path) {
  // Copied before the creation, so nothing can fail between it and the guard.
  std::wstring prepared = path.native();
  if (!handler_installed) {
    handler_installed = SetConsoleCtrlHandler(win::remove_temporary_on_interrupt, TRUE) != 0;
  }
  // The handler waits for the lock, so an event during the creation finds the guard set if the
  // file is ours, and no guard if the name was someone else's.
  const Locked locked;
  auto created = create_new_file(path);
  if (created) {
    cleanup_path.swap(prepared);
  } else {
    cleanup_path.clear();
  }
  return created;
}

void clear_interrupt_cleanup() {
  if (handler_installed) {
    SetConsoleCtrlHandler(win::remove_temporary_on_interrupt, FALSE);
    handler_installed = false;
  }
  const Locked locked;
  cleanup_path.clear();
}

}  // namespace vemo::platform
