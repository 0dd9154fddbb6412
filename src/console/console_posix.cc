// Console services on a POSIX terminal: keys come from the controlling
// terminal (/dev/tty), or from standard input when it is a terminal and the
// process has no controlling terminal; the terminal is in raw mode only while
// a key wait lasts, and only while the process is in the terminal's
// foreground process group.
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#if defined(__linux__) && defined(__x86_64__)
#include <sys/syscall.h>
#endif
#include <termios.h>
#include <unistd.h>
#include <wchar.h>

#include <chrono>
#include <cstdint>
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

// How long a prompt for the terminal waits for the reader of a pipe or a
// socket on standard output to take what was written there, how often it
// looks, and how long it then leaves the reader to pass the text on (tee
// writing it to the same terminal).
constexpr std::chrono::milliseconds kReaderWait{500};
constexpr int kReaderLookMs = 5;
constexpr std::chrono::milliseconds kReaderPassOn{50};

// The current key wait: the terminal it reads (-1 when there is none),
// whether that terminal is in the wait's raw mode, the mode to put back and
// the raw mode, all shared with the signal handlers.
volatile sig_atomic_t g_wait_fd = -1;
volatile sig_atomic_t g_mode_taken = 0;
termios g_saved_mode;
termios g_raw_mode;
int g_wait_depth = 0;

#if defined(__linux__) && defined(__x86_64__)
// glibc keeps signals 32 and 33, below its SIGRTMIN, for its threads: its
// sigprocmask leaves them out of every mask and its sigaction refuses them,
// though the kernel's default action for each ends the process, and any
// process may send them. The program runs one thread, which never needs
// them, so it holds and handles them through the system calls themselves,
// and installs every handler through them, so that the mask of each handler
// holds these two as well.
#define PAKMENDER_HANDLES_RESERVED_SIGNALS 1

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

using SignalAction = KernelSignalAction;
using SignalSet = KernelSignalSet;

void AddToSet(SignalSet* set, int signal_number) { *set |= SignalSet{1} << (signal_number - 1); }

bool GetAction(int signal_number, SignalAction* previous) {
  return syscall(SYS_rt_sigaction, signal_number, nullptr, previous, sizeof(SignalSet)) == 0;
}

bool SetAction(int signal_number, const SignalAction& action) {
  return syscall(SYS_rt_sigaction, signal_number, &action, nullptr, sizeof(SignalSet)) == 0;
}

bool IsIgnored(const SignalAction& action) { return action.handler == SIG_IGN; }

SignalAction MakeAction(void (*handler)(int), int flags, const SignalSet& mask) {
  SignalAction action = {};
  action.handler = handler;
  action.flags = static_cast<unsigned long>(flags) | kSaRestorer;
  action.restorer = pakmender_return_from_signal;
  action.mask = mask;
  return action;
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
using SignalAction = struct sigaction;
using SignalSet = sigset_t;

void AddToSet(SignalSet* set, int signal_number) { sigaddset(set, signal_number); }

bool GetAction(int signal_number, SignalAction* previous) {
  return sigaction(signal_number, nullptr, previous) == 0;
}

bool SetAction(int signal_number, const SignalAction& action) {
  return sigaction(signal_number, &action, nullptr) == 0;
}

bool IsIgnored(const SignalAction& action) { return action.sa_handler == SIG_IGN; }

SignalAction MakeAction(void (*handler)(int), int flags, const SignalSet& mask) {
  SignalAction action = {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  action.sa_mask = mask;
  return action;
}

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

// A signal handled while a key is awaited, with the action it had before.
struct HandledSignal {
  int number;
  bool installed;
  SignalAction previous;
};
// The signals whose default action ends the process, with room for the
// real-time ones, and SIGTSTP and SIGCONT.
constexpr int kMaxHandledSignals = 128;
HandledSignal g_handled_signals[kMaxHandledSignals];
int g_handled_signal_count = 0;
// Every handled signal: each handler runs with the others blocked, so that
// none acts inside another (a continue inside an ending handler would take
// the raw mode again after its restore).
SignalSet g_handled_set;

// Whether the process may set the mode of the wait's terminal: it is in
// the terminal's foreground process group, or the terminal is not its
// controlling terminal (keys from standard input with none), where job
// control does not reach. From the background, setting the mode would stop
// the process (SIGTTOU), or, with that blocked, change the mode under the
// foreground program. Safe in a signal handler.
bool MaySetMode(int fd) {
  const int saved_errno = errno;
  const pid_t group = tcgetpgrp(fd);
  const bool may = group < 0 ? errno == ENOTTY : group == getpgrp();
  errno = saved_errno;
  return may;
}

termios RawModeOf(const termios& mode) {
  termios raw = mode;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

// Takes the raw mode for the wait, from the mode the terminal has now,
// which is the one to put back; nothing when the process may not set the
// mode. Whether the terminal is in the raw mode. Safe in a signal handler,
// where every other handled signal is blocked; elsewhere called in a hold.
bool TakeRawMode(int fd) {
  if (!MaySetMode(fd)) return false;
  termios mode;
  if (tcgetattr(fd, &mode) != 0) return false;
  // TCSANOW, not TCSAFLUSH: keys typed before the wait began stay queued
  // and are read oldest first.
  g_saved_mode = mode;
  g_raw_mode = RawModeOf(mode);
  if (tcsetattr(fd, TCSANOW, &g_raw_mode) != 0) return false;
  g_mode_taken = 1;
  return true;
}

// The raw mode again after a stop or a continue, in the foreground alone:
// the same raw mode where the wait has it (the shell may have put its own
// mode back meanwhile), else taken afresh.
void ResumeRawMode(int fd) {
  if (fd < 0 || !MaySetMode(fd)) return;
  if (g_mode_taken) {
    tcsetattr(fd, TCSANOW, &g_raw_mode);
  } else {
    TakeRawMode(fd);
  }
}

// An ending signal during a wait: the user's mode back, where the wait took
// the raw mode and the process may still set it, then the signal's own
// action. The wait is over for every handler from here on.
void RestoreModeAndDie(int signal_number) {
  const int fd = g_wait_fd;
  g_wait_fd = -1;
  if (fd >= 0 && g_mode_taken && MaySetMode(fd)) tcsetattr(fd, TCSANOW, &g_saved_mode);
  g_mode_taken = 0;
  // SA_RESETHAND has put back the default action; the signal is blocked while
  // this handler runs, so it takes that action as soon as the handler returns.
  // (kill, not raise: glibc's raise refuses the signals it keeps for itself,
  // above.)
  kill(getpid(), signal_number);
}

void TakeRawModeAgain(int) {
  const int saved_errno = errno;
  ResumeRawMode(g_wait_fd);
  errno = saved_errno;
}

bool InstallHandler(int signal_number, void (*handler)(int), int flags) {
  return SetAction(signal_number, MakeAction(handler, flags, g_handled_set));
}

// A stop (kill -TSTP) during a wait: the user's mode while stopped, then the
// raw mode again if the process is continued in the foreground. The stop
// itself is the default action, taken with this handler out of the way; in
// an orphaned process group the system discards it and the wait simply goes
// on. A continue that comes meanwhile runs its handler once this one ends.
void StopWithModeRestored(int signal_number) {
  const int saved_errno = errno;
  const int fd = g_wait_fd;
  if (fd >= 0 && g_mode_taken && MaySetMode(fd) && tcsetattr(fd, TCSANOW, &g_saved_mode) == 0) {
    g_mode_taken = 0;
  }
  InstallHandler(signal_number, SIG_DFL, 0);
  sigset_t stop_only;
  sigemptyset(&stop_only);
  sigaddset(&stop_only, signal_number);
  sigprocmask(SIG_UNBLOCK, &stop_only, nullptr);
  raise(signal_number);
  // Continued, or never stopped.
  sigprocmask(SIG_BLOCK, &stop_only, nullptr);
  InstallHandler(signal_number, StopWithModeRestored, SA_RESTART);
  ResumeRawMode(fd);
  errno = saved_errno;
}

void AddHandledSignal(int signal_number) {
  if (g_handled_signal_count < kMaxHandledSignals) {
    g_handled_signals[g_handled_signal_count++] = {signal_number, false, {}};
    AddToSet(&g_handled_set, signal_number);
  }
}

// The signals handled while a key is awaited. Each one whose default action
// ends the process has a handler that puts the terminal back the way it was
// before that happens. A stop (SIGTSTP) gives the user's mode back for as
// long as the program is stopped, and a continue (SIGCONT) takes the raw mode
// again, since the shell puts back its own mode meanwhile.
void ListHandledSignals() {
  if (g_handled_signal_count > 0) return;
#if !defined(PAKMENDER_HANDLES_RESERVED_SIGNALS)
  sigemptyset(&g_handled_set);
#endif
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
#if defined(PAKMENDER_HANDLES_RESERVED_SIGNALS)
  AddHandledSignal(32);
  AddHandledSignal(33);
#endif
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
    if (!GetAction(signal_number, &handled.previous)) continue;
    if (IsIgnored(handled.previous)) continue;
    if (signal_number == SIGTSTP) {
      handled.installed = InstallHandler(signal_number, StopWithModeRestored, SA_RESTART);
    } else if (signal_number == SIGCONT) {
      handled.installed = InstallHandler(signal_number, TakeRawModeAgain, SA_RESTART);
    } else {
      handled.installed = InstallHandler(signal_number, RestoreModeAndDie,
                                         static_cast<int>(SA_RESETHAND | SA_RESTART));
    }
  }
}

void RemoveWaitHandlers() {
  for (int i = 0; i < g_handled_signal_count; ++i) {
    HandledSignal& handled = g_handled_signals[i];
    if (handled.installed) SetAction(handled.number, handled.previous);
    handled.installed = false;
  }
}

// Waits until fd is ready for events, for as long as it takes; false when
// it cannot be waited for.
bool AwaitReady(int fd, short events) {
  pollfd ready = {fd, events, 0};
  int count;
  do {
    count = poll(&ready, 1, -1);
  } while (count < 0 && errno == EINTR);
  return count == 1;
}

// One byte of the terminal, waited for as long as it takes, also where the
// terminal was opened non-blocking.
int ReadOneByte(int fd) {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t count = read(fd, &byte, 1);
    if (count == 1) return byte;
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && AwaitReady(fd, POLLIN)) {
      continue;
    }
    return -1;
  }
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

// Writes all the bytes, waiting for a terminal that takes no more for now
// (opened non-blocking, or its output stopped with Ctrl+S). Gives up at the
// first write that fails otherwise: that text is lost, nothing else.
void WriteAll(int fd, const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t count = write(fd, text, length);
    if (count > 0) {
      text += count;
      length -= static_cast<std::size_t>(count);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && AwaitReady(fd, POLLOUT)) {
      continue;
    }
    return;
  }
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

// Whether standard output is the terminal the keys are read from.
bool StdoutIsTheTerminal(int terminal) {
  if (isatty(STDOUT_FILENO) != 1) return false;
  // Both the controlling terminal (tcgetsid fails on any other), which
  // /dev/tty stands for under a device number of its own.
  if (tcgetsid(STDOUT_FILENO) != -1 && tcgetsid(terminal) != -1) return true;
  struct stat output = {};
  struct stat keys = {};
  return fstat(STDOUT_FILENO, &output) == 0 && fstat(terminal, &keys) == 0 &&
         output.st_rdev == keys.st_rdev;
}

void Pause(std::chrono::milliseconds length) { poll(nullptr, 0, static_cast<int>(length.count())); }

// Where standard output is a pipe or a socket, waits until its reader has
// taken all that was written there (FIONREAD gives a pipe's unread bytes,
// TIOCOUTQ a socket's), and then a moment more for the reader to pass it
// on, tee to the very terminal the prompt goes to: at most kReaderWait in
// all. A reader that has gone takes nothing more, and is not waited for.
void AwaitStdoutReader() {
  struct stat output = {};
  if (fstat(STDOUT_FILENO, &output) != 0) return;
  unsigned long request = 0;
  if (S_ISFIFO(output.st_mode)) {
    request = FIONREAD;
#if defined(TIOCOUTQ)
  } else if (S_ISSOCK(output.st_mode)) {
    request = TIOCOUTQ;
#endif
  } else {
    return;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + kReaderWait;
  for (;;) {
    int unread = 0;
    if (ioctl(STDOUT_FILENO, request, &unread) != 0) return;
    if (unread == 0) break;
    pollfd writable = {STDOUT_FILENO, POLLOUT, 0};
    if (poll(&writable, 1, 0) == 1 && (writable.revents & (POLLERR | POLLHUP)) != 0) return;
    if (Clock::now() >= deadline) return;
    Pause(std::chrono::milliseconds(kReaderLookMs));
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() > 0) Pause(left < kReaderPassOn ? left : kReaderPassOn);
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

void WriteOutMessage(const std::string& text) { WriteAll(STDOUT_FILENO, text.data(), text.size()); }

// The mode is set once when the outermost wait begins and put back once
// when it ends, so that keys typed between two reads of one question are
// neither echoed nor edited. A process outside the terminal's foreground
// process group never sets it: the mode is taken once the process is
// continued in the foreground. The prompt goes to the terminal so that
// the question is seen where it is answered, where standard output is a
// pipe to a filter (grep, head), a file or another terminal: after
// standard output is written out and, for a pipe or a socket, once its
// reader has taken it, waiting at most half a second. Standard output gets
// nothing of it.
KeyWait::KeyWait(const char* prompt) {
  if (g_wait_depth++ == 0) {
    const int fd = OpenKeyTerminal();
    termios mode;
    if (fd >= 0 && tcgetattr(fd, &mode) != 0) {
      close(fd);
    } else if (fd >= 0) {
      // The handlers are in place before the terminal leaves the user's
      // mode, and none of them acts before the wait is set up.
      SignalHold hold;
      InstallWaitHandlers();
      g_wait_fd = fd;
      // From the background the mode is left alone (the read stops the
      // process until it is continued, and the continue handler takes the
      // mode then, in the foreground); in the foreground a mode that cannot
      // be set leaves the wait without a terminal.
      if (!TakeRawMode(fd) && MaySetMode(fd)) {
        g_wait_fd = -1;
        RemoveWaitHandlers();
        close(fd);
      }
    }
  }
  const int fd = g_wait_fd;
  if (prompt != nullptr && fd >= 0 && !StdoutIsTheTerminal(fd)) {
    // Standard output is already written out: each message is as it is
    // printed.
    AwaitStdoutReader();
    WriteAll(fd, prompt, std::strlen(prompt));
  }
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
    if (g_mode_taken && MaySetMode(fd)) tcsetattr(fd, TCSANOW, &g_saved_mode);
    g_mode_taken = 0;
    g_wait_fd = -1;
    RemoveWaitHandlers();
  }
  close(fd);
}

int ReadKeyPress() {
  KeyWait wait;
  WaitBytes bytes;
  return g_decoder.NextKeyPress(bytes);
}

bool KeyPressIsWaiting() {
  if (g_decoder.HoldsBytes()) return true;
  const int fd = g_wait_fd;
  if (fd < 0) return false;
  pollfd ready = {fd, POLLIN, 0};
  return poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0;
}

SignalHold::SignalHold() {
  if (g_hold_depth++ > 0) return;
  BlockAllSignals();
}

SignalHold::~SignalHold() {
  if (--g_hold_depth > 0) return;
  // The signals that came meanwhile act now.
  RestoreSignalMask();
}

}  // namespace pakmender
