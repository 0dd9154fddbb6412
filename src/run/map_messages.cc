/*
 * Tells the user what stopped or clouded the run and what to do next. Paths, map names and the
 * system's reasons are made printable before they reach Print. The functions build on each other:
 * a short read ends in either the read failure or the corrupt-Pakfile advice.
 */
#include "run/map_messages.h"

#include <string>

#include "console/console.h"
#include "mapfile/map_name.h"
#include "text/printable_text.h"

namespace pakmender {

void PrintUnexpectedEnd() { PrintCorruptPakfile("Corrupt pakfile - unexpected end of file.\n"); }

void PrintCorruptPakfile(const char* line) {
  // Passed as an argument, not as the format, so a percent sign in line prints as it is.
  Print("%s", line);
  Print("Pack the map again, or get a fresh copy of it, then run Pakmender again.\n");
}

void PrintChanged() {
  Print(
      "Map file changed while waiting for the answer. Nothing was written.\n"
      "Let the other program finish, then run Pakmender again.\n");
}

// For display only: FindNavEntries matches entries against the raw map_name.
std::string ShownMapName(const std::string& map_name) { return PrintablePath(map_name.c_str()); }

void PrintReadFailure(const MapStream& stream) {
  Print("Cannot read %s.\n", PrintablePath(stream.path).c_str());
  const std::string& reason = stream.read_error.reason;
  if (!reason.empty()) {
    Print("The system says: %s.\n", PrintableText(reason.data(), reason.size()).c_str());
  }
  // A lock is another program's, and goes when that program lets go of
  // the map; any other failure is the disk's or the network's.
  if (stream.read_error.locked) {
    Print("Nothing was written. Close the program using the map, then run Pakmender again.\n");
  } else {
    Print("Nothing was written. Check the disk or network drive, then run Pakmender again.\n");
  }
}

void PrintShortRead(const MapStream& stream) {
  // Without this test a disk error would be reported as a corrupt Pakfile.
  if (stream.read_failed) {
    PrintReadFailure(stream);
  } else {
    PrintUnexpectedEnd();
  }
}

void PrintNotConfirmed() {
  Print(
      "The system could not confirm that the correction reached the disk: run Pakmender on the "
      "map again to check it.\n");
}

void PrintCannotKeep() {
  Print(
      "Not enough memory to keep the nav file for the check after the answer: close other "
      "programs and run Pakmender again.\n");
}

// Holds only before the first write: once stream.written is set, ProcessMapFile calls
// PrintNotConfirmed instead.
void PrintOutOfMemory() {
  Print("Not enough memory; nothing was written. Close programs and run Pakmender again.\n");
}

}  // namespace pakmender
