#include "map/map_file.h"

namespace pakmender {

MapStream::~MapStream() {
  if (is_open) io->close(handle);
}

bool OpenMapStream(const MapIo& io, const char* path, MapStream* stream) {
  MapHandle handle = 0;
  if (!io.open(path, &handle)) return false;
  stream->io = &io;
  stream->handle = handle;
  stream->is_open = true;
  return true;
}

bool MeasureMap(MapStream& stream, std::int64_t* length) {
  return stream.io->seek_end(stream.handle, length);
}

std::size_t ReadMapAt(MapStream& stream, std::int64_t offset, void* buffer, std::size_t size) {
  if (offset < 0 || !stream.io->seek(stream.handle, offset)) return 0;
  return stream.io->read(stream.handle, buffer, size);
}

bool ReadMapExact(MapStream& stream, std::int64_t offset, void* buffer, std::size_t size) {
  return ReadMapAt(stream, offset, buffer, size) == size;
}

bool WriteMapAt(MapStream& stream, std::int64_t offset, const void* data, std::size_t size) {
  if (offset < 0 || !stream.io->seek(stream.handle, offset)) return false;
  if (stream.io->write(stream.handle, data, size) != size) return false;
  return stream.io->flush(stream.handle);
}

bool SyncAndCloseMap(MapStream& stream) {
  const bool synced = stream.io->sync(stream.handle);
  const bool closed = stream.io->close(stream.handle);
  stream.is_open = false;
  return synced && closed;
}

}  // namespace pakmender
