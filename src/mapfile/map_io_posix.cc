// The file table on POSIX: an unbuffered file descriptor, so every read
// and write goes straight to the kernel.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "mapfile/map_io.h"
#include "mapfile/system_reason.h"

namespace pakmender {

namespace {

int Fd(MapHandle handle) { return static_cast<int>(handle); }

// Why open() refused the path, as the user can act on it; for any other
// reason, the system's text for it.
MapOpenResult OpenFailure(int error, std::string* reason) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return MapOpenResult::kNoFile;
    case EISDIR:
      return MapOpenResult::kFolder;
    // A read-only file or mount, another user's file, or a folder on the
    // path that may not be searched.
    case EACCES:
    case EPERM:
    case EROFS:
      return MapOpenResult::kNotWritable;
    default:
      *reason = SystemReasonText(std::strerror(error));
      return MapOpenResult::kOtherFailure;
  }
}

// A FIFO, a device or a socket: no map, whatever it is named.
bool IsNoFile(const struct stat& status) {
  return !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

MapOpenResult OpenPosix(void*, const char* path, MapHandle* handle, std::string* reason) {
  // Told by its status first, so that no device is opened at all, which for
  // some has effects of its own.
  struct stat named = {};
  if (stat(path, &named) == 0 && IsNoFile(named)) return MapOpenResult::kNotAFile;
  // Should another program put one at the path meanwhile, opening it
  // neither waits (a FIFO with no writer) nor makes a terminal this
  // process's controlling one; its status, taken from the open file, then
  // tells it apart.
  const int fd = open(path, O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return OpenFailure(errno, reason);
  struct stat opened = {};
  if (fstat(fd, &opened) != 0) {
    const int error = errno;
    close(fd);
    return OpenFailure(error, reason);
  }
  if (IsNoFile(opened)) {
    close(fd);
    return MapOpenResult::kNotAFile;
  }
  // The file's reads and writes wait as ever (a lease on it may hold them).
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    close(fd);
    return OpenFailure(error, reason);
  }
  *handle = fd;
  return MapOpenResult::kOpened;
}

// The system's word for the error in errno.
void NoteError(MapIoError* error) {
  const int code = errno;
  error->reason = SystemReasonText(std::strerror(code));
  error->locked = false;
}

bool SeekPosix(void*, MapHandle handle, std::int64_t offset, MapIoError* error) {
  if (lseek(Fd(handle), static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset)) {
    return true;
  }
  NoteError(error);
  return false;
}

bool SeekEndPosix(void*, MapHandle handle, std::int64_t* position, MapIoError* error) {
  const off_t end = lseek(Fd(handle), 0, SEEK_END);
  if (end < 0) {
    NoteError(error);
    return false;
  }
  *position = static_cast<std::int64_t>(end);
  return true;
}

bool ReadPosix(void*, MapHandle handle, void* buffer, std::size_t size, std::size_t* count,
               MapIoError* error) {
  std::size_t total = 0;
  while (total < size) {
    const ssize_t got = read(Fd(handle), static_cast<char*>(buffer) + total, size - total);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      NoteError(error);
      *count = total;
      return false;
    }
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  *count = total;
  return true;
}

std::size_t WritePosix(void*, MapHandle handle, const void* data, std::size_t size) {
  std::size_t total = 0;
  while (total < size) {
    const ssize_t count = write(Fd(handle), static_cast<const char*>(data) + total, size - total);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    total += static_cast<std::size_t>(count);
  }
  return total;
}

bool SyncPosix(void*, MapHandle handle) { return fsync(Fd(handle)) == 0; }

bool ClosePosix(void*, MapHandle handle) { return close(Fd(handle)) == 0; }

bool DuplicatePosix(void*, MapHandle handle, MapHandle* copy) {
  const int fd = fcntl(Fd(handle), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  *copy = fd;
  return true;
}

bool IdentifyPosix(void*, MapHandle handle, MapFileId* id) {
  struct stat open_file = {};
  if (fstat(Fd(handle), &open_file) != 0) return false;
  *id = {static_cast<std::uint64_t>(open_file.st_dev),
         static_cast<std::uint64_t>(open_file.st_ino)};
  return true;
}

// The same device and inode: a file renamed over the path, or removed and
// written anew, is another file.
MapPathCheck CheckPathPosix(void*, const char* path, const MapFileId& id) {
  struct stat at_path = {};
  if (stat(path, &at_path) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? MapPathCheck::kOtherOrNone
                                               : MapPathCheck::kNotExamined;
  }
  const bool same = static_cast<std::uint64_t>(at_path.st_dev) == id.volume &&
                    static_cast<std::uint64_t>(at_path.st_ino) == id.file;
  return same ? MapPathCheck::kSameFile : MapPathCheck::kOtherOrNone;
}

constexpr MapIo kPosixMapIo = {
    OpenPosix,  SeekPosix,      SeekEndPosix,  ReadPosix,      WritePosix, SyncPosix,
    ClosePosix, DuplicatePosix, IdentifyPosix, CheckPathPosix, nullptr,
};

}  // namespace

const MapIo& PlatformMapIo() { return kPosixMapIo; }

}  // namespace pakmender
