// Removal of the temporary output file when the run is interrupted, on POSIX systems.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <iterator>
#include <string>

#include "platform/platform.h"

namespace vemo::platform {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The path is prepared before the handler can see it; the handler only reads the pointer.
std::string& cleanup_path() {
  static std::string path;
  return path;
}
volatile std::sig_atomic_t cleanup_armed = 0;
const char* volatile cleanup_target = nullptr;

struct sigaction previous_actions[std::size(kSignals)];
bool handlers_installed = false;

extern "C" void remove_then_die(int signal_number) {
  // Only async-signal-safe calls: unlink, sigaction, raise.
  if (cleanup_armed != 0 && cleanup_target != nullptr) ::unlink(cleanup_target);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal_number, &default_action, nullptr);
  // Delivered as soon as the handler returns and the signal is unblocked: the process ends as
  // the signal would have ended it.
  ::raise(signal_number);
}

void install_handlers() {
  if (handlers_installed) return;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], nullptr, &previous_actions[i]);
    // A signal the caller chose to ignore (nohup, a background job) stays ignored.
    if (previous_actions[i].sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = remove_then_die;
    sigemptyset(&action.sa_mask);
    for (const int other : kSignals) sigaddset(&action.sa_mask, other);
    ::sigaction(kSignals[i], &action, nullptr);
  }
  handlers_installed = true;
}

void restore_handlers() {
  if (!handlers_installed) return;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (previous_actions[i].sa_handler == SIG_IGN) continue;
    ::sigaction(kSignals[i], &previous_actions[i], nullptr);
  }
  handlers_installed = false;
}

}  // namespace

void set_interrupt_cleanup(const OsPath& path) {
  cleanup_armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  cleanup_target = nullptr;
  cleanup_path() = path.native();
  cleanup_target = cleanup_path().c_str();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  cleanup_armed = 1;
  install_handlers();
}

void clear_interrupt_cleanup() {
  cleanup_armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  restore_handlers();
  cleanup_target = nullptr;
}

}  // namespace vemo::platform
