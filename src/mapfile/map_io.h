// The file table: the primitive operations through which the run reaches
// the map file, one table for each platform.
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
  kNoFile,        // nothing at the path, or a part of it is no folder
  kFolder,        // the path names a folder
  kNotWritable,   // read-only, or this user may not open it for writing
  kInUse,         // another program holds it open without sharing (Windows)
  kNotAFile,      // a FIFO, a device or a socket: no file of bytes on a disk
  kOtherFailure,  // for a reason that the system's own text gives
};

// What identifies a file whatever its path: the device and the inode, or on
// Windows the volume serial number and the file index.
struct MapFileId {
  std::uint64_t volume;
  std::uint64_t file;
};

// Whether a path still names a given file.
enum class MapPathCheck {
  kSameFile,
  kOtherOrNone,  // another file is at the path, or nothing is
  kNotExamined,  // the path could not be examined (a folder that may not
                 // be searched, an I/O error), or the file's identity was
                 // not had
};

// Why a read, seek or measure of the map failed, as the system tells it.
struct MapIoError {
  // The system's text for the error (see SystemReasonText; on Windows as
  // UTF-8), or empty where it gives none.
  std::string reason;
  // Another program has locked a part of the file (Windows).
  bool locked = false;
};

// The primitive file operations. The run reaches the map only through such a
// table; the platform's table does real I/O, and tests substitute tables
// whose calls fail or come up short. Every operation is handed the table's
// opaque pointer, so that a table can carry state of its own.
struct MapIo {
  // Opens an existing file for reading and writing, in binary mode. Never
  // creates or truncates. The path is the command line's argument: its
  // bytes on POSIX, the wide argument as WTF-8 on Windows. The handle is
  // set only when the file was opened. On kOtherFailure, reason is set to
  // the system's text for why (on Windows as UTF-8), without its closing
  // full stop and line end, or left empty where the system gives none.
  MapOpenResult (*open)(void* opaque, const char* path, MapHandle* handle, std::string* reason);
  // Moves to an absolute offset (0 or more) from the start of the file;
  // false, with why, when the system refuses.
  bool (*seek)(void* opaque, MapHandle handle, std::int64_t offset, MapIoError* error);
  // Moves to the end of the file and gives that position; false, with why,
  // when the system refuses.
  bool (*seek_end)(void* opaque, MapHandle handle, std::int64_t* position, MapIoError* error);
  // Reads until size bytes have come, a read of the system brings none (the
  // end of the file) or the system reports an error; *count is how many
  // came. False, with why, on an error, even after some bytes came.
  bool (*read)(void* opaque, MapHandle handle, void* buffer, std::size_t size, std::size_t* count,
               MapIoError* error);
  // Writes size bytes, unbuffered: once taken, the operating system has
  // them. Gives how many were taken.
  std::size_t (*write)(void* opaque, MapHandle handle, const void* data, std::size_t size);
  // Waits until written bytes are on the disk.
  bool (*sync)(void* opaque, MapHandle handle);
  bool (*close)(void* opaque, MapHandle handle);
  // A second handle of the same open file, which keeps it open when the
  // first is closed; false when none can be had.
  bool (*duplicate)(void* opaque, MapHandle handle, MapHandle* copy);
  // Gives the identity of the open file; false when it cannot be had.
  bool (*identify)(void* opaque, MapHandle handle, MapFileId* id);
  // Whether path names the file of identity id. Only a path at which
  // nothing is (ENOENT or ENOTDIR; ERROR_FILE_NOT_FOUND or
  // ERROR_PATH_NOT_FOUND) counts as naming another file; any other failure
  // is a path that could not be examined.
  MapPathCheck (*check_path)(void* opaque, const char* path, const MapFileId& id);
  // The table's own state, or null.
  void* opaque;
};

// The platform's own table, which does real I/O.
const MapIo& PlatformMapIo();

}  // namespace pakmender
