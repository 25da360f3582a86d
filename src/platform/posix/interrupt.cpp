// Removal of the temporary output file when a signal ends the run, on POSIX systems.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <string>

#include "platform/platform.h"

namespace vemo::platform {
namespace {

// The signals whose default action ends the process and that can be caught, but the faults
// SIGSEGV, SIGBUS, SIGFPE and SIGILL, which come from the program itself. SIGXFSZ is ignored for
// the whole run (see set_command_line).
struct HandledSignals {
  int numbers[NSIG];
  int count = 0;
  sigset_t set;

  HandledSignals() {
    sigemptyset(&set);
    for (const int signal_number :
         {SIGHUP, SIGINT, SIGQUIT, SIGTRAP, SIGABRT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
          SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS}) {
      add(signal_number);
    }
#ifdef SIGSTKFLT
    add(SIGSTKFLT);
#endif
#ifdef SIGPOLL
    add(SIGPOLL);
#endif
#ifdef SIGPWR
    add(SIGPWR);
#endif
#ifdef SIGEMT
    add(SIGEMT);
#endif
#ifdef SIGRTMIN
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
      add(signal_number);
    }
#endif
  }

  void add(int signal_number) {
    if (signal_number <= 0 || signal_number >= NSIG || sigismember(&set, signal_number) == 1) {
      return;
    }
    numbers[count++] = signal_number;
    sigaddset(&set, signal_number);
  }
};

const HandledSignals& handled_signals() {
  static const HandledSignals signals;
  return signals;
}

// The path is prepared before the handler can see it; the handler only reads the pointer.
std::string& cleanup_path() {
  static std::string path;
  return path;
}
volatile std::sig_atomic_t cleanup_armed = 0;
const char* volatile cleanup_target = nullptr;

struct sigaction previous_actions[NSIG];
bool replaced[NSIG];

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
  const HandledSignals& signals = handled_signals();
  struct sigaction action {};
  action.sa_handler = remove_then_die;
  action.sa_mask = signals.set;
  for (int i = 0; i < signals.count; ++i) {
    const int signal_number = signals.numbers[i];
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0) continue;
    // Only a signal left to its default ends the process; one that is ignored (nohup, a
    // background job) or handled by someone else stays as it is.
    const bool by_default = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
    if (!by_default) continue;
    previous_actions[signal_number] = current;
    replaced[signal_number] = ::sigaction(signal_number, &action, nullptr) == 0;
  }
}

void restore_handlers() {
  const HandledSignals& signals = handled_signals();
  for (int i = 0; i < signals.count; ++i) {
    const int signal_number = signals.numbers[i];
    if (!replaced[signal_number]) continue;
    ::sigaction(signal_number, &previous_actions[signal_number], nullptr);
    replaced[signal_number] = false;
  }
}

// Holds the handled signals back for its lifetime, whatever way the scope is left.
class SignalsHeld {
 public:
  SignalsHeld() { pthread_sigmask(SIG_BLOCK, &handled_signals().set, &previous_); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
};

}  // namespace

SysResult<OutputFile> create_guarded_file(const OsPath& path) {
  // Copied before the creation, so nothing can fail between it and the guard.
  std::string prepared = path.native();
  clear_interrupt_cleanup();
  const SignalsHeld held;
  auto created = create_new_file(path);
  if (!created) return created;
  cleanup_path().swap(prepared);
  cleanup_target = cleanup_path().c_str();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  cleanup_armed = 1;
  install_handlers();
  // A signal that came meanwhile is delivered here, and removes the file.
  return created;
}

void clear_interrupt_cleanup() {
  cleanup_armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  restore_handlers();
  cleanup_target = nullptr;
}

}  // namespace vemo::platform
