/*
 * Reads and writes the open map through the MapIo function table, seeking to an absolute offset
 * before each transfer, so no call depends on where the last one left the file position. Reads go
 * through ReadAt, which records a failure in the stream, and the functions above it add the
 * logging. A short count alone does not tell the file's end from a failure; read_failed does.
 */
#include "mapfile/map_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "records/byte_order.h"

namespace pakmender {

namespace {

// Keeps the first failure: the one the user is told of.
void NoteFailure(MapStream& stream, MapIoError&& error) {
  if (stream.read_failed) return;
  stream.read_failed = true;
  stream.read_error = std::move(error);
}

// The read itself, without logging.
std::size_t ReadAt(MapStream& stream, std::int64_t offset, void* buffer, std::size_t size) {
  // A negative offset does not set read_failed: the caller just sees that no bytes came.
  if (offset < 0) return 0;
  MapIoError error;
  if (!stream.io->seek(stream.io->opaque, stream.handle, offset, &error)) {
    NoteFailure(stream, std::move(error));
    return 0;
  }
  std::size_t count = 0;
  if (!stream.io->read(stream.io->opaque, stream.handle, buffer, size, &count, &error)) {
    NoteFailure(stream, std::move(error));
  }
  return count;
}

}  // namespace

MapStream::~MapStream() {
  if (is_open) io->close(io->opaque, handle);
}

MapOpenResult OpenMapStream(const MapIo& io, const char* path, MapStream* stream,
                            std::string* reason) {
  MapHandle handle = 0;
  const MapOpenResult result = io.open(io.opaque, path, &handle, reason);
  if (result != MapOpenResult::kOpened) return result;
  // The stream is filled in only once the open has succeeded, so after a refusal the destructor
  // has nothing to close.
  stream->io = &io;
  stream->handle = handle;
  stream->is_open = true;
  stream->path = path;
  return result;
}

void StartMapReadLog(MapStream& stream) { stream.read_log.on = true; }

void StopMapReadLog(MapStream& stream) { stream.read_log.on = false; }

bool MeasureMap(MapStream& stream, std::int64_t* length) {
  MapIoError error;
  if (!stream.io->seek_end(stream.io->opaque, stream.handle, length, &error)) {
    NoteFailure(stream, std::move(error));
    return false;
  }
  if (stream.read_log.on) AddMeasure(stream.read_log, *length);
  return true;
}

std::size_t ReadMapAt(MapStream& stream, std::int64_t offset, void* buffer, std::size_t size) {
  const std::size_t count = ReadAt(stream, offset, buffer, size);
  MapReadLog& log = stream.read_log;
  if (log.on) {
    // Called even when count is 0, since KeepRead also makes the list room that AddRead's
    // push_back relies on.
    KeptBytes kept = KeepRead(log, count);
    if (kept != nullptr) std::memcpy(kept.get(), buffer, count);
    AddRead(log, offset, size, count, std::move(kept));
  }
  return count;
}

bool ReadMapExact(MapStream& stream, std::int64_t offset, void* buffer, std::size_t size) {
  return ReadMapAt(stream, offset, buffer, size) == size;
}

MapBlock ReadMapBlock(MapStream& stream, std::int64_t offset, std::size_t size) {
  size = std::min(size, sizeof stream.block);
  MapReadLog& log = stream.read_log;
  if (!log.on) {
    return {stream.block, ReadAt(stream, offset, stream.block, size)};
  }
  // While the log keeps bytes, the read lands in the log's own copy of
  // them, which the view then shows: each byte is copied once, by the
  // system, and a nav of megabytes costs no second copy.
  KeptBytes kept = KeepRead(log, size);
  std::uint8_t* into = kept != nullptr ? kept.get() : stream.block;
  const std::size_t count = ReadAt(stream, offset, into, size);
  // With nothing delivered, the log entry keeps no bytes, and the view must not point into memory
  // just released.
  if (count == 0) {
    kept.reset();
    into = stream.block;
  }
  AddRead(log, offset, size, count, std::move(kept));
  return {into, count};
}

bool FindSignatureBackward(MapStream& stream, std::int64_t lowest, std::int64_t highest,
                           std::uint32_t signature, std::int64_t* found) {
  *found = -1;
  // Each block holds the positions from first to top, and the three bytes
  // after top that its signature needs.
  constexpr std::int64_t kPositionsPerBlock = static_cast<std::int64_t>(kMapBlockSize) - 3;
  // Walks down in blocks that overlap by three bytes, so a signature across a border is still seen
  // whole: for 0 to 100000, the first block covers positions 34468 to 100000 in 65536 bytes, the
  // next 0 to 34467 in 34471 bytes.
  for (std::int64_t top = highest; top >= lowest && *found < 0;) {
    const std::int64_t first = std::max<std::int64_t>(lowest, top - kPositionsPerBlock + 1);
    const std::size_t count =
        ReadAt(stream, first, stream.block, static_cast<std::size_t>(top - first) + 4);
    if (stream.read_failed) return false;
    for (std::int64_t position = top; position >= first; --position) {
      const auto index = static_cast<std::size_t>(position - first);
      // A short read at the file's end leaves the top positions without all four bytes: with count
      // 10, index 6 is the last compared.
      if (index + 4 <= count && LoadLe32(stream.block + index) == signature) {
        *found = position;
        break;
      }
    }
    top = first - 1;
  }
  if (stream.read_log.on) AddSearch(stream.read_log, {lowest, highest, signature, *found});
  return true;
}

bool WriteMapAt(MapStream& stream, std::int64_t offset, const void* data, std::size_t size) {
  MapIoError error;
  if (offset < 0 || !stream.io->seek(stream.io->opaque, stream.handle, offset, &error)) {
    return false;
  }
  // Set before the write, because one that fails may already have changed part of the map.
  stream.written = true;
  return stream.io->write(stream.io->opaque, stream.handle, data, size) == size;
}

bool SyncMap(MapStream& stream) { return stream.io->sync(stream.io->opaque, stream.handle); }

bool CloseMap(MapStream& stream) {
  // Cleared first, so the destructor does not close the handle again even if this close fails.
  stream.is_open = false;
  return stream.io->close(stream.io->opaque, stream.handle);
}

}  // namespace pakmender
