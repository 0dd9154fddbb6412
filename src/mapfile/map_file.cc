#include "mapfile/map_file.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "records/byte_order.h"

namespace pakmender {

namespace {

constexpr std::int64_t kMeasureOffset = -1;

// Keeps the first failure: the one the user is told of.
void NoteFailure(MapStream& stream, MapIoError&& error) {
  if (stream.read_failed) return;
  stream.read_failed = true;
  stream.read_error = std::move(error);
}

// The read itself, without logging.
std::size_t ReadAt(MapStream& stream, std::int64_t offset, void* buffer, std::size_t size) {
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

// The measure itself, without logging.
bool MeasureAt(MapStream& stream, std::int64_t* length) {
  MapIoError error;
  if (stream.io->seek_end(stream.io->opaque, stream.handle, length, &error)) return true;
  NoteFailure(stream, std::move(error));
  return false;
}

using KeptBytes = std::unique_ptr<std::uint8_t[], LoggedRead::FreeBytes>;

// The log can no longer be compared with: what it kept is given up.
void LoseLog(MapReadLog& log) {
  log.bytes_lost = true;
  for (LoggedRead& read : log.reads) read.bytes.reset();
}

// Room for one more item in one of the log's lists, which grow by half
// again; where memory for it cannot be had, the log is given up instead.
template <typename T>
bool MakeRoom(MapReadLog& log, std::vector<T>& list) {
  if (log.bytes_lost) return false;
  if (list.size() < list.capacity()) return true;
  try {
    list.reserve(list.capacity() + list.capacity() / 2 + 16);
    return true;
  } catch (const std::bad_alloc&) {
    LoseLog(log);
    return false;
  }
}

// Appends item to one of the log's lists, where there is room for it.
template <typename T>
void Append(MapReadLog& log, std::vector<T>& list, T&& item) {
  if (MakeRoom(log, list)) list.push_back(std::move(item));
}

// Memory for size bytes of the log, or null. Where it cannot be had, every
// copy is given up: a log with some bytes missing cannot be compared with.
KeptBytes KeepBytes(MapReadLog& log, std::size_t size) {
  if (log.bytes_lost || size == 0) return nullptr;
  KeptBytes kept(static_cast<std::uint8_t*>(::operator new(size, std::nothrow)));
  if (kept == nullptr) LoseLog(log);
  return kept;
}

// Adds a read to the log, with a copy of its bytes where it can be had.
void LogRead(MapReadLog& log, std::int64_t offset, std::size_t asked, const void* buffer,
             std::size_t count) {
  LoggedRead read = {offset, asked, static_cast<std::int64_t>(count), KeepBytes(log, count)};
  if (read.bytes != nullptr) std::memcpy(read.bytes.get(), buffer, count);
  Append(log, log.reads, std::move(read));
}

// True when the bytes that arrived at offset are those expected there: the
// patches' where they lie, the kept ones elsewhere.
bool AsExpected(const std::uint8_t* arrived, const std::uint8_t* kept, std::size_t count,
                std::int64_t offset, std::span<const MapPatch> patches) {
  const std::int64_t end = offset + static_cast<std::int64_t>(count);
  for (std::int64_t at = offset; at < end;) {
    // The patch that holds this byte, if one does; else the kept bytes up
    // to where the next patch begins.
    const MapPatch* holding = nullptr;
    std::int64_t run_end = end;
    for (const MapPatch& patch : patches) {
      if (at >= patch.offset && at < patch.offset + 4) {
        holding = &patch;
      } else if (patch.offset > at) {
        run_end = std::min(run_end, patch.offset);
      }
    }
    const auto i = static_cast<std::size_t>(at - offset);
    if (holding != nullptr) {
      if (arrived[i] != holding->bytes[at - holding->offset]) return false;
      ++at;
    } else {
      if (std::memcmp(arrived + i, kept + i, static_cast<std::size_t>(run_end - at)) != 0) {
        return false;
      }
      at = run_end;
    }
  }
  return true;
}

// The search itself, without logging.
bool SearchBackward(MapStream& stream, std::int64_t lowest, std::int64_t highest,
                    std::uint32_t signature, std::int64_t* found) {
  *found = -1;
  // Each block holds the positions from first to top, and the three bytes
  // after top that its signature needs.
  constexpr std::int64_t kPositionsPerBlock = static_cast<std::int64_t>(kMapBlockSize) - 3;
  for (std::int64_t top = highest; top >= lowest;) {
    const std::int64_t first = std::max<std::int64_t>(lowest, top - kPositionsPerBlock + 1);
    const std::size_t count =
        ReadAt(stream, first, stream.block, static_cast<std::size_t>(top - first) + 4);
    if (stream.read_failed) return false;
    for (std::int64_t position = top; position >= first; --position) {
      const auto index = static_cast<std::size_t>(position - first);
      if (index + 4 <= count && LoadLe32(stream.block + index) == signature) {
        *found = position;
        return true;
      }
    }
    top = first - 1;
  }
  return true;
}

// The measures of the log made again: kSame when each gives the length it
// gave.
MapComparison CompareMeasures(MapStream& stream, const std::vector<LoggedRead>& reads) {
  for (const LoggedRead& read : reads) {
    if (read.offset != kMeasureOffset) continue;
    std::int64_t length = 0;
    if (!MeasureAt(stream, &length)) return MapComparison::kReadFailed;
    if (length != read.count) return MapComparison::kChanged;
  }
  return MapComparison::kSame;
}

}  // namespace

void LoggedRead::FreeBytes::operator()(std::uint8_t* kept) const { ::operator delete(kept); }

MapStream::~MapStream() {
  if (is_open) io->close(io->opaque, handle);
}

MapOpenResult OpenMapStream(const MapIo& io, const char* path, MapStream* stream,
                            std::string* reason) {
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
  return std::string(file_name.substr(0, std::min(file_name.rfind('.'), file_name.size())));
}

std::string SystemReasonText(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return std::string(text);
}

void StartMapReadLog(MapStream& stream) { stream.read_log.on = true; }

void StopMapReadLog(MapStream& stream) { stream.read_log.on = false; }

bool SaveMapIdentity(MapStream& stream) {
  stream.has_identity = stream.io->identify(stream.io->opaque, stream.handle, &stream.identity);
  return stream.has_identity;
}

MapPathCheck CheckMapPath(const MapStream& stream) {
  if (!stream.has_identity) return MapPathCheck::kNotExamined;
  return stream.io->check_path(stream.io->opaque, stream.path, stream.identity);
}

bool MeasureMap(MapStream& stream, std::int64_t* length) {
  if (!MeasureAt(stream, length)) return false;
  if (stream.read_log.on) {
    MapReadLog& log = stream.read_log;
    Append(log, log.reads, LoggedRead{kMeasureOffset, 0, *length, nullptr});
  }
  return true;
}

std::size_t ReadMapAt(MapStream& stream, std::int64_t offset, void* buffer, std::size_t size) {
  const std::size_t count = ReadAt(stream, offset, buffer, size);
  if (stream.read_log.on) LogRead(stream.read_log, offset, size, buffer, count);
  return count;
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
  KeptBytes kept = MakeRoom(log, log.reads) ? KeepBytes(log, size) : nullptr;
  std::uint8_t* into = kept != nullptr ? kept.get() : stream.block;
  const std::size_t count = ReadAt(stream, offset, into, size);
  if (count == 0) {
    kept.reset();
    into = stream.block;
  }
  if (!log.bytes_lost) {
    log.reads.push_back({offset, size, static_cast<std::int64_t>(count), std::move(kept)});
  }
  return {into, count};
}

bool FindSignatureBackward(MapStream& stream, std::int64_t lowest, std::int64_t highest,
                           std::uint32_t signature, std::int64_t* found) {
  if (!SearchBackward(stream, lowest, highest, signature, found)) return false;
  MapReadLog& log = stream.read_log;
  if (log.on) Append(log, log.searches, LoggedSearch{lowest, highest, signature, *found});
  return true;
}

MapComparison CompareMapWithReadLog(MapStream& stream, std::span<const MapPatch> patches) {
  const std::vector<LoggedRead>& reads = stream.read_log.reads;
  // Without the bytes nothing can be shown to be the same.
  if (stream.read_log.bytes_lost) return MapComparison::kChanged;
  // The length first: a map that has grown or shrunk has changed, and then
  // reads near its end bring other counts.
  const MapComparison measured = CompareMeasures(stream, reads);
  if (measured != MapComparison::kSame) return measured;
  for (const LoggedRead& read : reads) {
    if (read.offset == kMeasureOffset) continue;
    // Reads of more than a block were made into buffers of their own; they
    // are made again in block-sized pieces.
    const auto count = static_cast<std::size_t>(read.count);
    for (std::size_t done = 0; done < read.asked;) {
      const std::size_t take = std::min(read.asked - done, sizeof stream.block);
      const std::int64_t at = read.offset + static_cast<std::int64_t>(done);
      const std::size_t got = ReadAt(stream, at, stream.block, take);
      if (stream.read_failed) return MapComparison::kReadFailed;
      // Other than came before: the map has grown or shrunk where it ended.
      if (done + got > count) return MapComparison::kChanged;
      if (got > 0 && !AsExpected(stream.block, read.bytes.get() + done, got, at, patches)) {
        return MapComparison::kChanged;
      }
      done += got;
      if (got < take) {
        if (done < count) return MapComparison::kChanged;
        break;
      }
    }
  }
  for (const LoggedSearch& search : stream.read_log.searches) {
    std::int64_t found = -1;
    if (!SearchBackward(stream, search.lowest, search.highest, search.signature, &found)) {
      return MapComparison::kReadFailed;
    }
    if (found != search.found) return MapComparison::kChanged;
  }
  // And the length once more: a map cut or grown while it was read again
  // would otherwise pass with the reads made before the change.
  return CompareMeasures(stream, reads);
}

bool ReadMapExact(MapStream& stream, std::int64_t offset, void* buffer, std::size_t size) {
  return ReadMapAt(stream, offset, buffer, size) == size;
}

bool WriteMapAt(MapStream& stream, std::int64_t offset, const void* data, std::size_t size) {
  MapIoError error;
  if (offset < 0 || !stream.io->seek(stream.io->opaque, stream.handle, offset, &error)) {
    return false;
  }
  stream.written = true;
  return stream.io->write(stream.io->opaque, stream.handle, data, size) == size;
}

bool SyncMap(MapStream& stream) { return stream.io->sync(stream.io->opaque, stream.handle); }

bool CloseMap(MapStream& stream) {
  stream.is_open = false;
  return stream.io->close(stream.io->opaque, stream.handle);
}

MapPathCheck CloseMapCheckingPath(MapStream& stream, bool* closed) {
  MapHandle held = 0;
  if (!stream.io->duplicate(stream.io->opaque, stream.handle, &held)) {
    *closed = CloseMap(stream);
    return MapPathCheck::kNotExamined;
  }
  *closed = CloseMap(stream);
  const MapPathCheck check = CheckMapPath(stream);
  if (!stream.io->close(stream.io->opaque, held)) *closed = false;
  return check;
}

}  // namespace pakmender
