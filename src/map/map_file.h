// The map stream: the one open map file of a run, read and written at
// absolute byte offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pakmender {

// The platform's handle of an open file (a file descriptor or a HANDLE).
using MapHandle = std::intptr_t;

// How an open ended: opened, or why not, in the terms the user can act on.
enum class MapOpenResult {
  kOpened,
  kNoFile,       // nothing at the path, or a part of it is no folder
  kFolder,       // the path names a folder
  kNotWritable,  // read-only, or this user may not open it for writing
  kInUse,        // another program holds it open without sharing (Windows)
  kOtherFailure,
};

// The primitive file operations. The run reaches the map only through such a
// table; the platform's table does real I/O, and tests substitute tables
// whose calls fail or come up short. Every operation is handed the table's
// opaque pointer, so that a table can carry state of its own.
struct MapIo {
  // Opens an existing file for reading and writing, in binary mode. Never
  // creates or truncates. The path is the command line's argument: its
  // bytes on POSIX, the wide argument as WTF-8 on Windows. The handle is
  // set only when the file was opened.
  MapOpenResult (*open)(void* opaque, const char* path, MapHandle* handle);
  // Moves to an absolute offset (0 or more) from the start of the file.
  bool (*seek)(void* opaque, MapHandle handle, std::int64_t offset);
  // Moves to the end of the file and gives that position.
  bool (*seek_end)(void* opaque, MapHandle handle, std::int64_t* position);
  // Reads up to size bytes; gives how many arrived (fewer at end of file or
  // on an error).
  std::size_t (*read)(void* opaque, MapHandle handle, void* buffer, std::size_t size);
  // Writes size bytes, unbuffered: once taken, the operating system has
  // them. Gives how many were taken.
  std::size_t (*write)(void* opaque, MapHandle handle, const void* data, std::size_t size);
  // Waits until written bytes are on the disk.
  bool (*sync)(void* opaque, MapHandle handle);
  bool (*close)(void* opaque, MapHandle handle);
  // True when path still names the open file: neither removed nor replaced
  // by another file since it was opened.
  bool (*is_at_path)(void* opaque, MapHandle handle, const char* path);
  // The table's own state, or null.
  void* opaque;
};

const MapIo& PlatformMapIo();

// A map path as the console may show it: PrintableText of its bytes, except
// that on Windows each unpaired UTF-16 surrogate of the name is shown as
// U+FFFD.
std::string PrintablePath(const char* path);

// An open map file. If still open when it goes out of scope, it is closed
// without further writes.
struct MapStream {
  const MapIo* io = nullptr;
  MapHandle handle = 0;
  bool is_open = false;
  const char* path = nullptr;  // as opened; outlives the stream

  MapStream() = default;
  MapStream(const MapStream&) = delete;
  MapStream& operator=(const MapStream&) = delete;
  ~MapStream();
};

// Opens the map at path into stream; gives why not when it cannot.
MapOpenResult OpenMapStream(const MapIo& io, const char* path, MapStream* stream);

// True when the stream's path still names the file that is open.
bool MapIsStillAtPath(MapStream& stream);

// Measures the file by seeking to its end.
bool MeasureMap(MapStream& stream, std::int64_t* length);

// Seeks to offset and reads up to size bytes; gives how many arrived (0 when
// the offset is negative or the seek fails).
std::size_t ReadMapAt(MapStream& stream, std::int64_t offset, void* buffer, std::size_t size);

// True only when all size bytes at offset were read.
bool ReadMapExact(MapStream& stream, std::int64_t offset, void* buffer, std::size_t size);

// Seeks to offset and writes all size bytes; true only when both succeeded.
bool WriteMapAt(MapStream& stream, std::int64_t offset, const void* data, std::size_t size);

// Syncs the file to disk and closes it; true only when both succeeded. The
// stream is closed afterwards in either case.
bool SyncAndCloseMap(MapStream& stream);

}  // namespace pakmender
