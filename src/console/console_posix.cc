// Console services on a POSIX terminal: keys come from the controlling
// terminal (/dev/tty), which is in raw mode only while a key wait lasts.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "console/console.h"

namespace {

// The signals whose default action ends the process while a key is awaited.
// Their handlers put the terminal back the way it was before that happens.
constexpr int kRestoringSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT};
constexpr int kRestoringSignalCount = sizeof(kRestoringSignals) / sizeof(kRestoringSignals[0]);

// The current key wait: the terminal it holds in raw mode (-1 when there is
// none) and the mode to put back, both shared with the signal handler.
volatile sig_atomic_t g_wait_fd = -1;
termios g_saved_mode;
int g_wait_depth = 0;
struct sigaction g_previous_actions[kRestoringSignalCount];
bool g_handler_installed[kRestoringSignalCount];

void RestoreModeAndDie(int signal_number) {
  const int fd = g_wait_fd;
  if (fd >= 0) tcsetattr(fd, TCSANOW, &g_saved_mode);
  // SA_RESETHAND has put back the default action; the signal is blocked while
  // this handler runs, so it takes that action as soon as the handler returns.
  raise(signal_number);
}

// Installs the restoring handlers for the duration of a key wait. A signal
// that was ignored stays ignored.
void InstallRestoringHandlers() {
  for (int i = 0; i < kRestoringSignalCount; ++i) {
    struct sigaction action = {};
    action.sa_handler = RestoreModeAndDie;
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_RESTART);
    sigemptyset(&action.sa_mask);
    g_handler_installed[i] = false;
    if (sigaction(kRestoringSignals[i], nullptr, &g_previous_actions[i]) != 0) continue;
    if (g_previous_actions[i].sa_handler == SIG_IGN) continue;
    g_handler_installed[i] = sigaction(kRestoringSignals[i], &action, nullptr) == 0;
  }
}

void RemoveRestoringHandlers() {
  for (int i = 0; i < kRestoringSignalCount; ++i) {
    if (g_handler_installed[i]) sigaction(kRestoringSignals[i], &g_previous_actions[i], nullptr);
    g_handler_installed[i] = false;
  }
}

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

KeyWait::KeyWait() {
  if (g_wait_depth++ > 0) return;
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

  // The handlers know the mode to put back before the terminal leaves it.
  InstallRestoringHandlers();
  g_saved_mode = saved;
  g_wait_fd = fd;
  // TCSANOW, not TCSAFLUSH: keys typed before the wait began stay queued
  // and are read oldest first.
  if (tcsetattr(fd, TCSANOW, &raw) != 0) {
    g_wait_fd = -1;
    RemoveRestoringHandlers();
    close(fd);
  }
}

KeyWait::~KeyWait() {
  const int fd = g_wait_fd;
  if (--g_wait_depth > 0 || fd < 0) return;
  tcsetattr(fd, TCSANOW, &g_saved_mode);
  g_wait_fd = -1;
  RemoveRestoringHandlers();
  close(fd);
}

int ReadKey() {
  KeyWait wait;
  // What was printed stands on the screen, or in the pipe, before the wait.
  std::fflush(stdout);
  const int fd = g_wait_fd;
  return fd >= 0 ? ReadOneByte(fd) : -1;
}
