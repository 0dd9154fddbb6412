#include "map/map_file.h"

namespace pakmender {

MapStream::~MapStream() {
  if (is_open) io->close(io->opaque, handle);
}

MapOpenResult OpenMapStream(const MapIo& io, const char* path, MapStream* stream) {
  MapHandle handle = 0;
  const MapOpenResult result = io.open(io.opaque, path, &handle);
  if (result != MapOpenResult::kOpened) return result;
  stream->io = &io;
  stream->handle = handle;
  stream->is_open = true;
  stream->path = path;
  return result;
}

bool MapIsStillAtPath(MapStream& stream) {
  return stream.io->is_at_path(stream.io->opaque, stream.handle, stream.path);
}

bool MeasureMap(MapStream& stream, std::int64_t* length) {
  return stream.io->seek_end(stream.io->opaque, stream.handle, length);
}

std::size_t ReadMapAt(MapStream& stream, std::int64_t offset, void* buffer, std::size_t size) {
  if (offset < 0 || !stream.io->seek(stream.io->opaque, stream.handle, offset)) return 0;
  return stream.io->read(stream.io->opaque, stream.handle, buffer, size);
}

bool ReadMapExact(MapStream& stream, std::int64_t offset, void* buffer, std::size_t size) {
  return ReadMapAt(stream, offset, buffer, size) == size;
}

bool WriteMapAt(MapStream& stream, std::int64_t offset, const void* data, std::size_t size) {
  if (offset < 0 || !stream.io->seek(stream.io->opaque, stream.handle, offset)) return false;
  return stream.io->write(stream.io->opaque, stream.handle, data, size) == size;
}

bool SyncAndCloseMap(MapStream& stream) {
  const bool synced = stream.io->sync(stream.io->opaque, stream.handle);
  const bool closed = stream.io->close(stream.io->opaque, stream.handle);
  stream.is_open = false;
  return synced && closed;
}

}  // namespace pakmender
