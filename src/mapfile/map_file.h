// The map stream: the one open map file of a run, read and written at
// absolute byte offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
  bool (*read)(void* opaque, MapHandle handle, void* buffer, std::size_t size,
               std::size_t* count, MapIoError* error);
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

const MapIo& PlatformMapIo();

// A map path as the console may show it: PrintableText of its bytes, except
// that on Windows each unpaired UTF-16 surrogate of the name is shown as
// U+FFFD.
std::string PrintablePath(const char* path);

// The map's name, which names the nav the game loads for it: the file name
// of the map at path without its last extension ("de_x" for
// "maps/de_x.bsp"). On POSIX the file name follows the last "/" ("\" and
// ":" are part of a name). On Windows it is the name of the file that path
// opens: the last part of its full path (GetFullPathNameW drops trailing
// dots and blanks, "." and "..", a drive-relative "C:" and either slash)
// with a short 8.3 name made long (GetLongPathNameW, which keeps a link's
// own name); as WTF-8.
std::string MapName(const char* path);

// For the platforms' MapName: the file name without its last extension,
// from its last "." on ("de.v2" for "de.v2.bsp", "" for ".bsp").
std::string FileNameWithoutExtension(std::string_view file_name);

// For the platforms' open: a system's text for an error as the program
// shows it, without the full stop and the line end that it may end in.
std::string SystemReasonText(std::string_view text);

// The most that one read of the map asks for: the run reads the map in
// blocks of this size, into the stream's one block.
inline constexpr std::size_t kMapBlockSize = std::size_t{64} * 1024;

// One read of the map as it arrived: where it was made, how many bytes it
// asked for, how many came and the bytes themselves; or, with asked 0 and
// offset -1, a measure of the map's length, which count holds.
struct LoggedRead {
  // Frees kept bytes, which are taken with a nothrow new so that a failure
  // is seen.
  struct FreeBytes {
    void operator()(std::uint8_t* kept) const;
  };
  std::int64_t offset;
  std::size_t asked;
  std::int64_t count;
  std::unique_ptr<std::uint8_t[], FreeBytes> bytes;  // null for a measure
};

// One search for a signature (FindSignatureBackward): the positions it
// searched and where it stopped. Its bytes are not kept: made again, the
// search must stop at the same place.
struct LoggedSearch {
  std::int64_t lowest;
  std::int64_t highest;
  std::uint32_t signature;
  std::int64_t found;  // -1 for none
};

// Every read, measure and search made while the log is on, with the bytes
// that the reads brought, so that the map can be compared with them
// afterwards (CompareMapWithReadLog). The bytes are kept as the reads are
// made; where memory for them, or for the log's own lists, cannot be had,
// the log keeps nothing from then on and says so.
struct MapReadLog {
  bool on = false;
  bool bytes_lost = false;  // some read, or its bytes, could not be kept
  std::vector<LoggedRead> reads;
  std::vector<LoggedSearch> searches;
};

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

// Saves the open file's identity for CheckMapPath; false when it cannot be
// had.
bool SaveMapIdentity(MapStream& stream);

// Whether the stream's path names the file whose identity was saved;
// kNotExamined when none was saved.
MapPathCheck CheckMapPath(const MapStream& stream);

// Measures the file by seeking to its end. False when the measure failed
// (read_failed is then set).
bool MeasureMap(MapStream& stream, std::int64_t* length);

// Seeks to offset and reads up to size bytes; gives how many arrived (0 when
// the offset is negative). Fewer than size came at the end of the file, or
// where the seek or the read failed, which sets read_failed.
std::size_t ReadMapAt(MapStream& stream, std::int64_t offset, void* buffer, std::size_t size);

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

// Four bytes that the map holds in place of those read at offset: a field
// the correction has written.
struct MapPatch {
  std::int64_t offset;
  std::uint8_t bytes[4];
};

// What comparing the map with the read log found.
enum class MapComparison {
  kSame,        // every measure and read gives what is expected
  kChanged,     // the map's length or some bytes are not those expected
  kReadFailed,  // a measure or read failed
};

// Makes every measure of the stopped log again, then every read and
// search, then the measures once more, and compares what arrives with what
// arrived then, with the patches' bytes in place of those that were read
// where they lie. A read that now brings other bytes or another count, a
// search that stops elsewhere and a length that is not the one measured
// count as changed; a read, seek or measure that fails, as failed (with
// read_failed set). The log must hold its bytes (not bytes_lost).
MapComparison CompareMapWithReadLog(MapStream& stream, std::span<const MapPatch> patches);

// True only when all size bytes at offset were read.
bool ReadMapExact(MapStream& stream, std::int64_t offset, void* buffer, std::size_t size);

// Seeks to offset and writes all size bytes; true only when both succeeded.
bool WriteMapAt(MapStream& stream, std::int64_t offset, const void* data, std::size_t size);

// Waits until the bytes written are on the disk; true when they are.
bool SyncMap(MapStream& stream);

// Closes the file; true when it closed cleanly. The stream is closed
// afterwards in either case.
bool CloseMap(MapStream& stream);

// Closes the file while a second handle of it is held, then checks that the
// path names the file whose identity was saved, then closes that handle:
// while a handle is held, no file made at the path can be given the
// file's identity. *closed is false when either close failed. The check is
// kNotExamined when no second handle could be had. The stream is closed
// afterwards in any case.
MapPathCheck CloseMapCheckingPath(MapStream& stream, bool* closed);

}  // namespace pakmender
