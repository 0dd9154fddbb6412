// The run over one map file, from opening it to its last message.
#pragma once

#include "mapfile/map_io.h"

namespace pakmender {

// Opens the map at path for update, checks its header, reads the Pakfile
// directory and checks, and with the user's consent corrects, the packed
// navigation file. Every outcome is printed; nothing is returned.
void ProcessMapFile(const char* path);

// The same run with the map reached through io.
void ProcessMapFile(const char* path, const MapIo& io);

}  // namespace pakmender
