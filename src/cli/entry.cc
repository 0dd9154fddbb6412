#include "cli/entry.h"

#include <cstring>

#include "cli/path_check.h"
#include "cli/version.h"
#include "console/console.h"
#include "run/map_run.h"

namespace pakmender {

namespace {

// The options users try for help or a version: the program takes none, so
// one of them where a map should be gets the usage, unless it names a file,
// which is a map as any other.
bool IsOptionSpelling(const char* argument) {
  static constexpr const char* kOptions[] = {
    "-h",
    "--help",
    "-?",
    "/?",
    "-v",
    "--version",
#if defined(_WIN32)
    "/h",
#endif
  };
  for (const char* option : kOptions) {
    if (std::strcmp(argument, option) == 0) return true;
  }
  return false;
}

}  // namespace

int RunPakmender(int argc, const char* const* argv) {
  const bool option = argc == 2 && IsOptionSpelling(argv[1]) && NothingAtPath(argv[1]);
  if (argc == 2 && !option) {
    ProcessMapFile(argv[1]);
  } else {
    Print(
        "Pakmender v%s, a program for correcting embedded .nav files\n"
        "by The Pakmender authors (pakmender@example.org)\n"
        "\n"
        "Usage: pakmender <mapname.bsp>\n",
        kPakmenderVersion);
    if (option) Print("Pakmender takes no options: give it one map.\n");
    if (argc > 2) {
      // Several maps dropped onto the program at once, or a path with spaces
      // left unquoted, which arrives as several arguments.
      Print("%d arguments were given: give one map at a time (quote a path with spaces).\n",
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
