/*
 * Flushes stdout, but not after a message when it isn't interactive.
 */
#include "console/console_output.h"

#include <cstdio>

namespace pakmender {

void WriteOutOutput(OutputPoint point) {
  if (point == OutputPoint::kMessagePrinted && !StdoutIsInteractive()) return;
  // The stream's error flag would otherwise stay set.
  if (std::fflush(stdout) != 0) std::clearerr(stdout);
}

}  // namespace pakmender
