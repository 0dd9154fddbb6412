/*
 * Prints fixed texts only; ending the run is left to the caller's own return.
 */
#include "run/map_messages.h"

#include "console/console.h"

namespace pakmender {

void PrintUnexpectedEnd() { Print("Corrupt pakfile - unexpected end of file.\n"); }

void PrintChanged() {
  Print("Map file changed while waiting for the answer. Nothing was written.\n");
}

}  // namespace pakmender
