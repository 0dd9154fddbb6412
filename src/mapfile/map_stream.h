// The map stream: the one open map file of a run, read and written at
// absolute byte offsets, its reads logged while the read log is on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "mapfile/map_io.h"
#include "mapfile/read_log.h"

namespace pakmender {

// The most that one read of the map asks for: the run reads the map in
// blocks of this size, into the stream's one block.
inline constexpr std::size_t kMapBlockSize = std::size_t{64} * 1024;

// An open map file. If still open when it goes out of scope, it is closed
// without further writes.
struct MapStream {
  const MapIo* io = nullptr;
  MapHandle handle = 0;
  bool is_open = false;
  const char* path = nullptr;  // as opened; outlives the stream
  MapReadLog read_log;
  // The open file's identity, once saved (SaveMapIdentity), for path
  // checks made before and after the close.
  bool has_identity = false;
  MapFileId identity = {};
  // Set by the first read, seek or measure that fails, with the system's
  // word for why: no byte read after it is to be believed.
  bool read_failed = false;
  MapIoError read_error;
  // Set once a write has been attempted: from then on the map may hold
  // written bytes.
  bool written = false;
  // The one buffer that block reads fill (ReadMapBlock).
  std::uint8_t block[kMapBlockSize] = {};

  MapStream() = default;
  MapStream(const MapStream&) = delete;
  MapStream& operator=(const MapStream&) = delete;
  ~MapStream();
};

// Opens the map at path into stream; gives why not when it cannot, with the
// system's reason in *reason for kOtherFailure.
MapOpenResult OpenMapStream(const MapIo& io, const char* path, MapStream* stream,
                            std::string* reason);

// Starts logging every read, measure and search, with the bytes that come.
void StartMapReadLog(MapStream& stream);

// Stops the logging; what was logged stays for CompareMapWithReadLog.
void StopMapReadLog(MapStream& stream);

// Measures the file by seeking to its end. False when the measure failed
// (read_failed is then set).
bool MeasureMap(MapStream& stream, std::int64_t* length);

// Seeks to offset and reads up to size bytes; gives how many arrived (0 when
// the offset is negative). Fewer than size came at the end of the file, or
// where the seek or the read failed, which sets read_failed.
std::size_t ReadMapAt(MapStream& stream, std::int64_t offset, void* buffer, std::size_t size);

// True only when all size bytes at offset were read.
bool ReadMapExact(MapStream& stream, std::int64_t offset, void* buffer, std::size_t size);

// The bytes that a block read delivered: a view of the stream's block,
// valid until its next block read.
struct MapBlock {
  const std::uint8_t* bytes;
  std::size_t count;
};

// Reads up to size bytes (at most kMapBlockSize) at offset into the
// stream's block, or, while the read log keeps bytes, straight into the
// log's copy of them. A read that fails sets read_failed.
MapBlock ReadMapBlock(MapStream& stream, std::int64_t offset, std::size_t size);

// Searches back from position highest to lowest (both included) for the
// first position whose four bytes, all read, are signature, little-endian,
// in block reads whose bytes are not kept. *found is that position, or -1
// for none. False when a read failed (read_failed is then set).
bool FindSignatureBackward(MapStream& stream, std::int64_t lowest, std::int64_t highest,
                           std::uint32_t signature, std::int64_t* found);

// Seeks to offset and writes all size bytes; true only when both succeeded.
bool WriteMapAt(MapStream& stream, std::int64_t offset, const void* data, std::size_t size);

// Waits until the bytes written are on the disk; true when they are.
bool SyncMap(MapStream& stream);

// Closes the file; true when it closed cleanly. The stream is closed
// afterwards in either case.
bool CloseMap(MapStream& stream);

}  // namespace pakmender
