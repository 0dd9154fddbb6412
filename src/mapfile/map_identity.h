// The map file's identity, and whether its path still names it.
#pragma once

#include "mapfile/map_io.h"
#include "mapfile/map_stream.h"

namespace pakmender {

// Saves the open file's identity for CheckMapPath; false when it cannot be
// had.
bool SaveMapIdentity(MapStream& stream);

// Whether the stream's path names the file whose identity was saved;
// kNotExamined when none was saved.
MapPathCheck CheckMapPath(const MapStream& stream);

// Closes the file, then checks that the path names the file whose identity
// was saved, while a second handle of it is held: no file made at the path
// meanwhile can be given its identity. *closed is false when either close
// failed; the check is kNotExamined when no second handle could be had.
// The stream is closed afterwards in any case.
MapPathCheck CloseMapCheckingPath(MapStream& stream, bool* closed);

}  // namespace pakmender
