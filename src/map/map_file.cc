/*
 * Reads and writes an open map at absolute offsets through a table of I/O calls, and can tell
 * later whether what was read is still the same. OpenMapStream fills the stream; while its logging
 * flag is set, reads and measurements add entries to its list, which ReplayMapReads then repeats
 * against the file. Reads and writes seek first, so none depends on the position that another call
 * left. Writes are not logged.
 */
#include "map/map_file.h"

#include <algorithm>

#include "checksum/crc32.h"

namespace pakmender {

namespace {

// Marks a log entry as a length measurement; the measured length then stands in the entry's count.
constexpr std::int64_t kMeasureOffset = -1;

std::uint32_t CrcOf(const void* bytes, std::size_t count) {
  std::uint32_t crc;
  Crc32Init(crc);
  Crc32Update(crc, bytes, count);
  Crc32Final(crc);
  return crc;
}

// The read itself, without logging.
std::size_t ReadAt(MapStream& stream, std::int64_t offset, void* buffer, std::size_t size) {
  if (offset < 0 || !stream.io->seek(stream.io->opaque, stream.handle, offset)) return 0;
  return stream.io->read(stream.io->opaque, stream.handle, buffer, size);
}

}  // namespace

MapStream::~MapStream() {
  if (is_open) io->close(io->opaque, handle);
}

MapOpenResult OpenMapStream(const MapIo& io, const char* path, MapStream* stream,
                            std::string* reason) {
  // The stream is changed only on success, so after a failed open its destructor closes nothing.
  // It keeps the address of io, which must outlive it.
  MapHandle handle = 0;
  const MapOpenResult result = io.open(io.opaque, path, &handle, reason);
  if (result != MapOpenResult::kOpened) return result;
  stream->io = &io;
  stream->handle = handle;
  stream->is_open = true;
  stream->path = path;
  return result;
}

std::string FileNameWithoutExtension(std::string_view file_name) {
  // Without a dot, rfind gives npos and min takes the whole name. "a.b.bsp" gives "a.b", and
  // ".bsp" gives an empty string.
  return std::string(file_name.substr(0, std::min(file_name.rfind('.'), file_name.size())));
}

std::string SystemReasonText(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  // One full stop at most is dropped, after the line ending: "Denied.\r\n" becomes "Denied".
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return std::string(text);
}

bool MapIsStillAtPath(MapStream& stream) {
  return stream.io->is_at_path(stream.io->opaque, stream.handle, stream.path);
}

bool MeasureMap(MapStream& stream, std::int64_t* length) {
  if (!stream.io->seek_end(stream.io->opaque, stream.handle, length)) return false;
  if (stream.logging) stream.reads.push_back({kMeasureOffset, 0, *length, 0});
  return true;
}

std::size_t ReadMapAt(MapStream& stream, std::int64_t offset, void* buffer, std::size_t size) {
  const std::size_t count = ReadAt(stream, offset, buffer, size);
  if (stream.logging) {
    // The CRC-32 covers only the bytes that arrived, so a short read can be compared too.
    stream.reads.push_back({offset, size, static_cast<std::int64_t>(count), CrcOf(buffer, count)});
  }
  return count;
}

MapBlock ReadMapBlock(MapStream& stream, std::int64_t offset, std::size_t size) {
  const std::size_t count =
      ReadMapAt(stream, offset, stream.block, std::min(size, sizeof stream.block));
  return {stream.block, count};
}

ReplayResult ReplayMapReads(MapStream& stream) {
  // Off before the loops: MeasureMap would otherwise append to the list being walked and
  // invalidate its iterators.
  stream.logging = false;
  // The length first: a map that has grown or shrunk has changed, and then
  // reads near its end bring other counts.
  for (const MapRead& read : stream.reads) {
    if (read.offset != kMeasureOffset) continue;
    std::int64_t length = 0;
    if (!MeasureMap(stream, &length)) return ReplayResult::kFailed;
    if (length != read.count) return ReplayResult::kChanged;
  }
  for (const MapRead& read : stream.reads) {
    if (read.offset == kMeasureOffset) continue;
    // Reads of more than a block were made into buffers of their own; they
    // are made again in block-sized pieces and their CRC-32 chained.
    std::uint32_t crc;
    Crc32Init(crc);
    std::int64_t count = 0;
    for (std::size_t done = 0;;) {
      const std::size_t take = std::min(read.asked - done, sizeof stream.block);
      const std::size_t got =
          ReadAt(stream, read.offset + static_cast<std::int64_t>(done), stream.block, take);
      Crc32Update(crc, stream.block, got);
      count += static_cast<std::int64_t>(got);
      done += take;
      // A short piece ends the read, as it ended the logged one; a read of 0 bytes ends after one
      // pass.
      if (got < take || done >= read.asked) break;
    }
    Crc32Final(crc);
    if (count != read.count) return ReplayResult::kFailed;
    if (crc != read.crc) return ReplayResult::kChanged;
  }
  return ReplayResult::kSame;
}

bool ReadMapExact(MapStream& stream, std::int64_t offset, void* buffer, std::size_t size) {
  return ReadMapAt(stream, offset, buffer, size) == size;
}

bool WriteMapAt(MapStream& stream, std::int64_t offset, const void* data, std::size_t size) {
  if (offset < 0 || !stream.io->seek(stream.io->opaque, stream.handle, offset)) return false;
  return stream.io->write(stream.io->opaque, stream.handle, data, size) == size;
}

bool SyncMap(MapStream& stream) { return stream.io->sync(stream.io->opaque, stream.handle); }

bool CloseMap(MapStream& stream) {
  // Cleared before the close, so that the destructor does not close the handle again even when
  // this close fails.
  stream.is_open = false;
  return stream.io->close(stream.io->opaque, stream.handle);
}

}  // namespace pakmender
