#include "cli/entry.h"

#include "cli/version.h"
#include "console/console.h"
#include "map/map_run.h"

namespace pakmender {

int RunPakmender(int argc, const char* const* argv) {
  if (argc == 2) {
    ProcessMapFile(argv[1]);
  } else {
    Print(
        "Pakmender v%s, a program for correcting embedded .nav files\n"
        "by The Pakmender authors (pakmender@example.org)\n"
        "\n"
        "Usage: pakmender <mapname.bsp>\n",
        kPakmenderVersion);
  }
  // The console stays open until a key is pressed, so that a window opened
  // by dropping a map onto the program can still be read.
  Print("Press a key to exit\n");
  WaitForKey("Press a key to exit\n");
  return 0;
}

}  // namespace pakmender
