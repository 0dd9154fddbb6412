// Console services on a POSIX terminal: keys come from the controlling
// terminal (/dev/tty), which stays in raw mode only while a key is awaited.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "cli/console.h"

namespace {

// The signals whose default action ends the process while a key is awaited.
// Their handlers put the terminal back the way it was before that happens.
constexpr int kRestoringSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT};
constexpr int kRestoringSignalCount = sizeof(kRestoringSignals) / sizeof(kRestoringSignals[0]);

// Shared with the signal handler: the terminal and the mode to put back.
volatile sig_atomic_t g_raw_tty_fd = -1;
termios g_saved_mode;

void RestoreModeAndDie(int signal_number) {
  const int fd = g_raw_tty_fd;
  if (fd >= 0) tcsetattr(fd, TCSANOW, &g_saved_mode);
  // SA_RESETHAND has put back the default action; the signal is blocked while
  // this handler runs, so it takes that action as soon as the handler returns.
  raise(signal_number);
}

// Installs the restoring handlers for the duration of one key wait, and puts
// the previous dispositions back when it ends. A signal that was ignored
// stays ignored.
class SignalGuard {
 public:
  SignalGuard() {
    for (int i = 0; i < kRestoringSignalCount; ++i) {
      struct sigaction action = {};
      action.sa_handler = RestoreModeAndDie;
      action.sa_flags = static_cast<int>(SA_RESETHAND | SA_RESTART);
      sigemptyset(&action.sa_mask);
      installed_[i] = false;
      if (sigaction(kRestoringSignals[i], nullptr, &previous_[i]) != 0) continue;
      if (previous_[i].sa_handler == SIG_IGN) continue;
      installed_[i] = sigaction(kRestoringSignals[i], &action, nullptr) == 0;
    }
  }
  ~SignalGuard() {
    for (int i = 0; i < kRestoringSignalCount; ++i) {
      if (installed_[i]) sigaction(kRestoringSignals[i], &previous_[i], nullptr);
    }
  }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

 private:
  struct sigaction previous_[kRestoringSignalCount];
  bool installed_[kRestoringSignalCount];
};

bool StdoutIsTerminal() {
  static const bool is_terminal = isatty(STDOUT_FILENO) == 1;
  return is_terminal;
}

int ReadOneByte(int fd) {
  unsigned char byte = 0;
  ssize_t count;
  do {
    count = read(fd, &byte, 1);
  } while (count < 0 && errno == EINTR);
  return count == 1 ? byte : -1;
}

}  // namespace

void Print(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stdout, format, arguments);
  va_end(arguments);
  if (StdoutIsTerminal()) std::fflush(stdout);
}

int ReadKey() {
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;

  termios saved;
  if (tcgetattr(fd, &saved) != 0) {
    close(fd);
    return -1;
  }
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;

  int key = -1;
  {
    SignalGuard guard;
    g_saved_mode = saved;
    g_raw_tty_fd = fd;
    // TCSANOW, not TCSAFLUSH: keys typed before the wait began stay queued
    // and are read oldest first.
    if (tcsetattr(fd, TCSANOW, &raw) == 0) {
      key = ReadOneByte(fd);
      tcsetattr(fd, TCSANOW, &saved);
    }
    g_raw_tty_fd = -1;
  }
  close(fd);
  return key;
}
