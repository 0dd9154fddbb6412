// Messages that more than one stage of the run prints.
#pragma once

#include <string>

#include "mapfile/map_stream.h"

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

// The map's name (see MapName) as messages show it, in "maps/<name>.nav".
std::string ShownMapName(const std::string& map_name);

// A read, seek or measure of the map failed before anything was written:
// the map, its path as shown, and the system's reason where it gives one.
void PrintReadFailure(const MapStream& stream);

// After a read that came short: the failure, where a read failed, else the
// Pakfile's unexpected end.
void PrintShortRead(const MapStream& stream);

// After the first write: whether the correction is on the disk cannot be
// told.
void PrintNotConfirmed();

// Memory to keep what the run read, for the check after the answer,
// could not be had.
void PrintCannotKeep();

// Memory for the run's own work could not be had; nothing was written.
void PrintOutOfMemory();

}  // namespace pakmender
