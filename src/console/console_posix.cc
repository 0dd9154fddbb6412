// Console services on a POSIX terminal: keys come from the controlling
// terminal (/dev/tty), which is in raw mode only while a key wait lasts.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "console/console.h"

namespace pakmender {

namespace {

// The signals handled while a key is awaited. SIGTERM, SIGHUP, SIGQUIT and
// SIGINT end the process by default: their handlers put the terminal back
// the way it was before that happens. A stop (SIGTSTP) gives the user's mode
// back for as long as the program is stopped, and a continue (SIGCONT) takes
// the raw mode again, since the shell puts back its own mode meanwhile.
constexpr int kHandledSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGTSTP, SIGCONT};
constexpr int kHandledSignalCount = sizeof(kHandledSignals) / sizeof(kHandledSignals[0]);

constexpr int kEscape = 0x1B;
// How long the rest of an escape sequence may take to follow its ESC: the
// bytes of one key press arrive together, a person's next key much later.
constexpr int kSequenceTimeoutMs = 100;

// The current key wait: the terminal it holds in raw mode (-1 when there is
// none), the mode to put back and the raw mode, all shared with the signal
// handlers.
volatile sig_atomic_t g_wait_fd = -1;
termios g_saved_mode;
termios g_raw_mode;
int g_wait_depth = 0;
struct sigaction g_previous_actions[kHandledSignalCount];
bool g_handler_installed[kHandledSignalCount];

// A byte read after an ESC that belongs to no escape sequence: the next key,
// handed out by the next ReadKey without a wait; -1 when there is none.
int g_pending_key = -1;

void RestoreModeAndDie(int signal_number) {
  const int fd = g_wait_fd;
  if (fd >= 0) tcsetattr(fd, TCSANOW, &g_saved_mode);
  // SA_RESETHAND has put back the default action; the signal is blocked while
  // this handler runs, so it takes that action as soon as the handler returns.
  raise(signal_number);
}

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

// Installs the handlers for the duration of a key wait. A signal that was
// ignored stays ignored.
void InstallWaitHandlers() {
  for (int i = 0; i < kHandledSignalCount; ++i) {
    const int signal_number = kHandledSignals[i];
    g_handler_installed[i] = false;
    if (sigaction(signal_number, nullptr, &g_previous_actions[i]) != 0) continue;
    if (g_previous_actions[i].sa_handler == SIG_IGN) continue;
    if (signal_number == SIGTSTP) {
      g_handler_installed[i] = InstallHandler(signal_number, StopWithModeRestored, SA_RESTART);
    } else if (signal_number == SIGCONT) {
      g_handler_installed[i] = InstallHandler(signal_number, TakeRawModeAgain, SA_RESTART);
    } else {
      g_handler_installed[i] = InstallHandler(signal_number, RestoreModeAndDie,
                                              static_cast<int>(SA_RESETHAND | SA_RESTART));
    }
  }
}

void RemoveWaitHandlers() {
  for (int i = 0; i < kHandledSignalCount; ++i) {
    if (g_handler_installed[i]) sigaction(kHandledSignals[i], &g_previous_actions[i], nullptr);
    g_handler_installed[i] = false;
  }
}

bool StdoutIsTerminal() {
  static const bool is_terminal = isatty(STDOUT_FILENO) == 1;
  return is_terminal;
}

// Writes out what has been printed. A write that fails (the reader of a pipe
// has gone, a file has reached its size limit) loses that text and nothing
// else: the run goes on.
void FlushOutput() {
  if (std::fflush(stdout) != 0) clearerr(stdout);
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

// One key press: a byte, or a whole escape sequence (CSI "ESC [", ending in
// a byte from 0x40 to 0x7E, or SS3 "ESC O" and one byte), which gives ESC.
// Only bytes that follow at once belong to the sequence, so a lone ESC is a
// key of its own.
int ReadTerminalKey(int fd) {
  const int first = ReadOneByte(fd);
  if (first != kEscape) return first;
  const int second = ReadFollowingByte(fd);
  if (second == '[') {
    for (;;) {
      const int next = ReadFollowingByte(fd);
      if (next < 0 || (next >= 0x40 && next <= 0x7E)) break;
      if (next < 0x20 || next > 0x3F) {
        // Not a parameter or intermediate byte: a key of its own.
        g_pending_key = next;
        break;
      }
    }
  } else if (second == 'O') {
    ReadFollowingByte(fd);
  } else if (second >= 0) {
    g_pending_key = second;
  }
  return kEscape;
}

}  // namespace

void Print(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // A false positive of the analyzer's va_list check: va_start has just set
  // the list up.
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
  std::vfprintf(stdout, format, arguments);
  va_end(arguments);
  if (StdoutIsTerminal()) FlushOutput();
}

KeyWait::KeyWait() {
  if (g_wait_depth++ > 0) return;
  // What was printed stands on the screen, or in the pipe, before the
  // terminal's mode changes.
  FlushOutput();
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  termios saved;
  if (tcgetattr(fd, &saved) != 0) {
    close(fd);
    return;
  }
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

KeyWait::~KeyWait() {
  const int fd = g_wait_fd;
  if (--g_wait_depth > 0 || fd < 0) return;
  tcsetattr(fd, TCSANOW, &g_saved_mode);
  g_wait_fd = -1;
  RemoveWaitHandlers();
  close(fd);
}

int ReadKey() {
  if (g_pending_key >= 0) {
    const int key = g_pending_key;
    g_pending_key = -1;
    return key;
  }
  // The outermost wait writes out what was printed before the mode changes.
  KeyWait wait;
  const int fd = g_wait_fd;
  return fd >= 0 ? ReadTerminalKey(fd) : -1;
}

}  // namespace pakmender
