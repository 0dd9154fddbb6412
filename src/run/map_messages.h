// Messages that more than one stage of the run prints.
#pragma once

#include <string>

namespace pakmender {

// A Pakfile record or entry that the file ends before, or that cannot be
// read in full.
void PrintUnexpectedEnd();

// Prints line, a refusal that says the Pakfile is damaged (a "Corrupt
// pakfile" line, or that its directory is not found), then the line that
// says what to do about it.
void PrintCorruptPakfile(const char* line);

// The map has changed since it was read, while the question waited or
// before the first write.
void PrintChanged();

// The name of the map at map_path (see MapName) as messages show it, in
// "maps/<name>.nav".
std::string ShownMapName(const char* map_path);

}  // namespace pakmender
