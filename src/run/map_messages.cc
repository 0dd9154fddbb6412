#include "run/map_messages.h"

#include "console/console.h"
#include "mapfile/map_file.h"

namespace pakmender {

void PrintUnexpectedEnd() { PrintCorruptPakfile("Corrupt pakfile - unexpected end of file.\n"); }

void PrintCorruptPakfile(const char* line) {
  Print("%s", line);
  Print("Pack the map again, or get a fresh copy of it, then run Pakmender again.\n");
}

void PrintChanged() {
  Print(
      "Map file changed while waiting for the answer. Nothing was written.\n"
      "Let the other program finish, then run Pakmender again.\n");
}

std::string ShownMapName(const char* map_path) { return PrintablePath(MapName(map_path).c_str()); }

}  // namespace pakmender
