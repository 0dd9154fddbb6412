// The POSIX entry: the process's surroundings made safe before the run.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "cli/entry.h"

namespace {

// Gives /dev/null to each of descriptors 0, 1 and 2 that is closed. The map
// is opened as the lowest free descriptor: were standard output closed, the
// map would become it and the dialogue would be written into the map.
bool OpenStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower descriptors are open, so this one is the lowest free.
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd != fd) {
      if (null_fd >= 0) close(null_fd);
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Without them the map could be taken for standard output; nothing is
  // safe to print either, so the program ends at once.
  if (!OpenStandardDescriptors()) return 0;
  // An output whose reader has gone, or a file at its size limit, makes the
  // write fail instead of ending the program with the terminal raw.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  return pakmender::RunPakmender(argc, argv);
}
