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
    if (argc > 2) {
      // A path with spaces left unquoted arrives as several arguments.
      Print("%d arguments were given: give one map, and put a path with spaces in double quotes.\n",
            argc - 1);
    }
#if defined(_WIN32)
    // Started by a double-click, or in a console with no map named.
    if (argc < 2) {
      Print("Drop a map (.bsp) onto pakmender.exe, or run pakmender <mapname.bsp> in a console.\n");
    }
#endif
  }
  // The console stays open until a key is pressed, so that a window opened
  // by dropping a map onto the program can still be read.
  Print("Press a key to exit\n");
  WaitForKey("Press a key to exit\n");
  return 0;
}

}  // namespace pakmender
