#include "run/map_messages.h"

#include "console/console.h"

namespace pakmender {

void PrintUnexpectedEnd() { Print("Corrupt pakfile - unexpected end of file.\n"); }

}  // namespace pakmender
