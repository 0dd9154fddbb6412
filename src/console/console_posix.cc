// Console services on a POSIX terminal: keys come from the controlling
// terminal (/dev/tty), or from standard input when it is a terminal and the
// process has no controlling terminal; the terminal is in raw mode only while
// a key wait lasts.
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#if defined(__linux__) && defined(__x86_64__)
#include <sys/syscall.h>
#endif
#include <termios.h>
#include <unistd.h>
#include <wchar.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/console.h"
#include "console/console_output.h"
#include "console/key_decoder.h"

namespace pakmender {

namespace {

// How long the rest of an escape sequence, or of a character of several
// bytes, may take to follow its first byte: the bytes of one key press
// arrive together, a person's next key much later.
constexpr int kSequenceTimeoutMs = 100;

// The current key wait: the terminal it holds in raw mode (-1 when there is
// none), the mode to put back and the raw mode, all shared with the signal
// handlers.
volatile sig_atomic_t g_wait_fd = -1;
termios g_saved_mode;
termios g_raw_mode;
int g_wait_depth = 0;

// A signal handled while a key is awaited, with the action it had before.
struct HandledSignal {
  int number;
  bool installed;
  struct sigaction previous;
};
// The signals whose default action ends the process, with room for the
// real-time ones, and SIGTSTP and SIGCONT.
constexpr int kMaxHandledSignals = 128;
HandledSignal g_handled_signals[kMaxHandledSignals];
int g_handled_signal_count = 0;

void RestoreModeAndDie(int signal_number) {
  const int fd = g_wait_fd;
  if (fd >= 0) tcsetattr(fd, TCSANOW, &g_saved_mode);
  // SA_RESETHAND has put back the default action; the signal is blocked while
  // this handler runs, so it takes that action as soon as the handler returns.
  // (kill, not raise: glibc's raise refuses the signals it keeps for itself,
  // below.)
  kill(getpid(), signal_number);
}

#if defined(__linux__) && defined(__x86_64__)
// glibc keeps signals 32 and 33, below its SIGRTMIN, for its threads: its
// sigprocmask leaves them out of every mask and its sigaction refuses them,
// though the kernel's default action for each ends the process, and any
// process may send them. The program runs one thread, which never needs
// them, so it holds and handles them through the system calls themselves.
#define PAKMENDER_RESERVED_SIGNALS 1

// The kernel's signal set on x86-64: bit n - 1 for signal n, 1 to 64.
using KernelSignalSet = std::uint64_t;

// The kernel's struct sigaction on x86-64, field by field.
struct KernelSignalAction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  KernelSignalSet mask;
};

// The flag that tells the kernel the action gives its own restorer.
constexpr unsigned long kSaRestorer = 0x04000000;
static_assert(SYS_rt_sigreturn == 15, "the restorer below makes system call 15");

}  // namespace

// Where a handler installed by the system call returns to: x86-64's kernel
// needs a restorer of the caller's own, which makes the rt_sigreturn call
// (glibc gives its sigaction's one; without one the handler never runs).
extern "C" __attribute__((visibility("hidden"))) void pakmender_return_from_signal();
asm(R"(
  .text
  .globl pakmender_return_from_signal
  .hidden pakmender_return_from_signal
  .type pakmender_return_from_signal, @function
  .align 16
pakmender_return_from_signal:
  movq $15, %rax
  syscall
  .size pakmender_return_from_signal, .-pakmender_return_from_signal
)");

namespace {

constexpr int kReservedSignals[] = {32, 33};
constexpr int kReservedSignalCount = 2;

// The actions the reserved signals had before the current key wait.
struct HandledReservedSignal {
  bool installed;
  KernelSignalAction previous;
};
HandledReservedSignal g_handled_reserved[kReservedSignalCount];

bool KernelSignalActionCall(int signal_number, const KernelSignalAction* action,
                            KernelSignalAction* previous) {
  return syscall(SYS_rt_sigaction, signal_number, action, previous, sizeof(KernelSignalSet)) == 0;
}

// Like InstallWaitHandlers, for the reserved signals.
void InstallReservedWaitHandlers() {
  for (int i = 0; i < kReservedSignalCount; ++i) {
    HandledReservedSignal& handled = g_handled_reserved[i];
    handled.installed = false;
    if (!KernelSignalActionCall(kReservedSignals[i], nullptr, &handled.previous)) continue;
    if (handled.previous.handler == SIG_IGN) continue;
    KernelSignalAction action = {};
    action.handler = RestoreModeAndDie;
    action.flags = static_cast<unsigned long>(SA_RESETHAND | SA_RESTART) | kSaRestorer;
    action.restorer = pakmender_return_from_signal;
    handled.installed = KernelSignalActionCall(kReservedSignals[i], &action, nullptr);
  }
}

void RemoveReservedWaitHandlers() {
  for (int i = 0; i < kReservedSignalCount; ++i) {
    HandledReservedSignal& handled = g_handled_reserved[i];
    if (handled.installed) KernelSignalActionCall(kReservedSignals[i], &handled.previous, nullptr);
    handled.installed = false;
  }
}

// The signal mask from before the outermost SignalHold, as the kernel keeps
// it: the reserved signals with the rest.
int g_hold_depth = 0;
KernelSignalSet g_mask_before_hold = 0;

void BlockAllSignals() {
  const KernelSignalSet all = ~KernelSignalSet{0};
  syscall(SYS_rt_sigprocmask, SIG_BLOCK, &all, &g_mask_before_hold, sizeof all);
}

void RestoreSignalMask() {
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &g_mask_before_hold, nullptr, sizeof g_mask_before_hold);
}
#else
// The signal mask from before the outermost SignalHold.
int g_hold_depth = 0;
sigset_t g_mask_before_hold;

void BlockAllSignals() {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &g_mask_before_hold);
}

void RestoreSignalMask() { sigprocmask(SIG_SETMASK, &g_mask_before_hold, nullptr); }
#endif

void TakeRawModeAgain(int) {
  const int saved_errno = errno;
  const int fd = g_wait_fd;
  if (fd >= 0) tcsetattr(fd, TCSANOW, &g_raw_mode);
  errno = saved_errno;
}

bool InstallHandler(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  return sigaction(signal_number, &action, nullptr) == 0;
}

// A stop (kill -TSTP) during a wait: the user's mode while stopped, then the
// raw mode again. The stop itself is the default action, taken with this
// handler out of the way; in an orphaned process group the system discards
// it and the wait simply goes on.
void StopWithModeRestored(int signal_number) {
  const int saved_errno = errno;
  const int fd = g_wait_fd;
  if (fd >= 0) tcsetattr(fd, TCSANOW, &g_saved_mode);
  InstallHandler(signal_number, SIG_DFL, 0);
  sigset_t stop_only;
  sigemptyset(&stop_only);
  sigaddset(&stop_only, signal_number);
  sigprocmask(SIG_UNBLOCK, &stop_only, nullptr);
  raise(signal_number);
  // Continued (SIGCONT's handler has already taken the raw mode), or never
  // stopped.
  sigprocmask(SIG_BLOCK, &stop_only, nullptr);
  InstallHandler(signal_number, StopWithModeRestored, SA_RESTART);
  if (fd >= 0) tcsetattr(fd, TCSANOW, &g_raw_mode);
  errno = saved_errno;
}

void AddHandledSignal(int signal_number) {
  if (g_handled_signal_count < kMaxHandledSignals) {
    g_handled_signals[g_handled_signal_count++] = {signal_number, false, {}};
  }
}

// The signals handled while a key is awaited. Each one whose default action
// ends the process has a handler that puts the terminal back the way it was
// before that happens. A stop (SIGTSTP) gives the user's mode back for as
// long as the program is stopped, and a continue (SIGCONT) takes the raw mode
// again, since the shell puts back its own mode meanwhile.
void ListHandledSignals() {
  if (g_handled_signal_count > 0) return;
  static constexpr int kEndingSignals[] = {
    SIGHUP,
    SIGINT,
    SIGQUIT,
    SIGILL,
    SIGTRAP,
    SIGABRT,
    SIGBUS,
    SIGFPE,
    SIGUSR1,
    SIGSEGV,
    SIGUSR2,
    SIGPIPE,
    SIGALRM,
    SIGTERM,
    SIGXCPU,
    SIGXFSZ,
    SIGVTALRM,
    SIGPROF,
    SIGSYS,
#if defined(__linux__)
    // Linux ends the process on these too; other systems ignore some of them.
    SIGSTKFLT,
    SIGIO,
    SIGPWR,
#endif
#if defined(SIGEMT)
    SIGEMT,
#endif
  };
  for (const int signal_number : kEndingSignals) AddHandledSignal(signal_number);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    AddHandledSignal(signal_number);
  }
#endif
  AddHandledSignal(SIGTSTP);
  AddHandledSignal(SIGCONT);
}

// Installs the handlers for the duration of a key wait. A signal that was
// ignored stays ignored.
void InstallWaitHandlers() {
  ListHandledSignals();
  for (int i = 0; i < g_handled_signal_count; ++i) {
    HandledSignal& handled = g_handled_signals[i];
    const int signal_number = handled.number;
    handled.installed = false;
    if (sigaction(signal_number, nullptr, &handled.previous) != 0) continue;
    if (handled.previous.sa_handler == SIG_IGN) continue;
    if (signal_number == SIGTSTP) {
      handled.installed = InstallHandler(signal_number, StopWithModeRestored, SA_RESTART);
    } else if (signal_number == SIGCONT) {
      handled.installed = InstallHandler(signal_number, TakeRawModeAgain, SA_RESTART);
    } else {
      handled.installed = InstallHandler(signal_number, RestoreModeAndDie,
                                         static_cast<int>(SA_RESETHAND | SA_RESTART));
    }
  }
#if defined(PAKMENDER_RESERVED_SIGNALS)
  InstallReservedWaitHandlers();
#endif
}

void RemoveWaitHandlers() {
  for (int i = 0; i < g_handled_signal_count; ++i) {
    HandledSignal& handled = g_handled_signals[i];
    if (handled.installed) sigaction(handled.number, &handled.previous, nullptr);
    handled.installed = false;
  }
#if defined(PAKMENDER_RESERVED_SIGNALS)
  RemoveReservedWaitHandlers();
#endif
}

int ReadOneByte(int fd) {
  unsigned char byte = 0;
  ssize_t count;
  do {
    count = read(fd, &byte, 1);
  } while (count < 0 && errno == EINTR);
  return count == 1 ? byte : -1;
}

// The next byte if one arrives within the sequence timeout, else -1.
int ReadFollowingByte(int fd) {
  pollfd ready = {fd, POLLIN, 0};
  int count;
  do {
    count = poll(&ready, 1, kSequenceTimeoutMs);
  } while (count < 0 && errno == EINTR);
  return count == 1 && (ready.revents & POLLIN) != 0 ? ReadOneByte(fd) : -1;
}

// The character encoding of the user's locale, in which the terminal sends
// the keys' characters. Used for reading keys alone: the program's own locale
// is put back, so that nothing that is printed changes with it. (newlocale
// would need no putting back, but glibc's keeps its copy of LOCPATH for
// ever; setlocale frees its own.)
locale_t KeyLocale() {
  static const locale_t locale = [] {
    const char* const current = setlocale(LC_CTYPE, nullptr);
    const std::string program_locale = current != nullptr ? current : "C";
    setlocale(LC_CTYPE, "");
    const locale_t user = duplocale(LC_GLOBAL_LOCALE);
    setlocale(LC_CTYPE, program_locale.c_str());
    return user;
  }();
  return locale;
}

// What the bytes are in the encoding of the user's locale.
CharacterBytes CharacterInKeyLocale(const unsigned char* bytes, std::size_t length) {
  const locale_t locale = KeyLocale();
  const locale_t previous = locale != static_cast<locale_t>(0) ? uselocale(locale) : nullptr;
  mbstate_t state = {};
  const std::size_t result = mbrtowc(nullptr, reinterpret_cast<const char*>(bytes), length, &state);
  if (previous != nullptr) uselocale(previous);
  if (result == static_cast<std::size_t>(-2)) return CharacterBytes::kBegun;
  if (result == static_cast<std::size_t>(-1)) return CharacterBytes::kNone;
  return CharacterBytes::kWhole;
}

KeyDecoder g_decoder(CharacterInKeyLocale);

// The bytes of the current key wait's terminal; none when the wait has no
// terminal.
class WaitBytes final : public TerminalBytes {
 public:
  int Wait() override {
    const int fd = g_wait_fd;
    return fd >= 0 ? ReadOneByte(fd) : -1;
  }
  int Follow() override {
    const int fd = g_wait_fd;
    return fd >= 0 ? ReadFollowingByte(fd) : -1;
  }
};

// Whether standard output is a file that nobody watches as the program
// waits: neither a terminal nor a pipe or socket, which another program may
// be showing.
bool StdoutIsAFile() {
  static const bool is_file = [] {
    if (isatty(STDOUT_FILENO) == 1) return false;
    struct stat output = {};
    if (fstat(STDOUT_FILENO, &output) != 0) return true;
    return !S_ISFIFO(output.st_mode) && !S_ISSOCK(output.st_mode);
  }();
  return is_file;
}

void WriteToTerminal(int fd, const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t count = write(fd, text, left);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    text += count;
    left -= static_cast<std::size_t>(count);
  }
}

// The terminal that keys are read from, opened anew: the controlling
// terminal, or standard input where the process has none and standard input
// is a terminal. -1 when there is neither.
int OpenKeyTerminal() {
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0 || isatty(STDIN_FILENO) != 1) return fd;
  return fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
}

}  // namespace

bool StdoutIsInteractive() {
  static const bool is_terminal = isatty(STDOUT_FILENO) == 1;
  return is_terminal;
}

void Print(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // A false positive of the analyzer's va_list check: va_start has just set
  // the list up.
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
  std::vfprintf(stdout, format, arguments);
  va_end(arguments);
  WriteOutOutput(OutputPoint::kMessagePrinted);
}

KeyWait::KeyWait(const char* prompt) {
  if (g_wait_depth++ == 0) {
    const int fd = OpenKeyTerminal();
    termios saved;
    if (fd >= 0 && tcgetattr(fd, &saved) != 0) {
      close(fd);
    } else if (fd >= 0) {
      termios raw = saved;
      raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
      raw.c_iflag &= ~static_cast<tcflag_t>(IXON);
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;

      // The handlers know both modes before the terminal leaves the first.
      g_saved_mode = saved;
      g_raw_mode = raw;
      InstallWaitHandlers();
      g_wait_fd = fd;
      // TCSANOW, not TCSAFLUSH: keys typed before the wait began stay queued
      // and are read oldest first.
      if (tcsetattr(fd, TCSANOW, &raw) != 0) {
        g_wait_fd = -1;
        RemoveWaitHandlers();
        close(fd);
      }
    }
  }
  const int fd = g_wait_fd;
  if (prompt != nullptr && fd >= 0 && StdoutIsAFile()) WriteToTerminal(fd, prompt);
}

KeyWait::~KeyWait() {
  const int fd = g_wait_fd;
  if (--g_wait_depth > 0 || fd < 0) return;
  {
    // No signal acts between the restore and the handlers' last sight of
    // the wait: a continue or a stop there would take the raw mode again,
    // and the program would go on, or end, with the terminal raw. Held
    // signals act once the handlers are gone.
    SignalHold hold;
    tcsetattr(fd, TCSANOW, &g_saved_mode);
    g_wait_fd = -1;
    RemoveWaitHandlers();
  }
  close(fd);
}

int ReadKeyPress() {
  KeyWait wait;
  WriteOutOutput(OutputPoint::kWaitBegins);
  WaitBytes bytes;
  return g_decoder.NextKeyPress(bytes);
}

SignalHold::SignalHold() {
  if (g_hold_depth++ > 0) return;
  BlockAllSignals();
}

SignalHold::~SignalHold() {
  if (--g_hold_depth > 0) return;
  WriteOutOutput(OutputPoint::kHoldEnds);
  // The signals that came meanwhile act now.
  RestoreSignalMask();
}

}  // namespace pakmender
