/*
 * Remembers which file the open map is, so that its path can be checked against that saved
 * identity even after closing.
 */
#include "mapfile/map_identity.h"

namespace pakmender {

bool SaveMapIdentity(MapStream& stream) {
  stream.has_identity = stream.io->identify(stream.io->opaque, stream.handle, &stream.identity);
  return stream.has_identity;
}

MapPathCheck CheckMapPath(const MapStream& stream) {
  if (!stream.has_identity) return MapPathCheck::kNotExamined;
  return stream.io->check_path(stream.io->opaque, stream.path, stream.identity);
}

MapPathCheck CloseMapCheckingPath(MapStream& stream, bool* closed) {
  MapHandle held = 0;
  if (!stream.io->duplicate(stream.io->opaque, stream.handle, &held)) {
    *closed = CloseMap(stream);
    // With nothing holding the file, a new one could take its identity, so a match would prove
    // nothing.
    return MapPathCheck::kNotExamined;
  }
  *closed = CloseMap(stream);
  const MapPathCheck check = CheckMapPath(stream);
  // A failure here changes only *closed; the path check's result stands.
  if (!stream.io->close(stream.io->opaque, held)) *closed = false;
  return check;
}

}  // namespace pakmender
