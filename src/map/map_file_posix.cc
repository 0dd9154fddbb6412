// Map file access on POSIX: an unbuffered file descriptor, so every read
// and write goes straight to the kernel.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "console/console.h"
#include "map/map_file.h"

namespace pakmender {

// A POSIX path is bytes; those that are no part of valid UTF-8 are escaped.
std::string PrintablePath(const char* path) { return PrintableText(path, std::strlen(path)); }

const char* FileNameInPath(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

namespace {

int Fd(MapHandle handle) { return static_cast<int>(handle); }

// Why open() refused the path, as the user can act on it.
MapOpenResult OpenFailure(int error) {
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
      return MapOpenResult::kOtherFailure;
  }
}

MapOpenResult OpenPosix(void*, const char* path, MapHandle* handle) {
  const int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return OpenFailure(errno);
  *handle = fd;
  return MapOpenResult::kOpened;
}

bool SeekPosix(void*, MapHandle handle, std::int64_t offset) {
  return lseek(Fd(handle), static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

bool SeekEndPosix(void*, MapHandle handle, std::int64_t* position) {
  const off_t end = lseek(Fd(handle), 0, SEEK_END);
  if (end < 0) return false;
  *position = static_cast<std::int64_t>(end);
  return true;
}

std::size_t ReadPosix(void*, MapHandle handle, void* buffer, std::size_t size) {
  std::size_t total = 0;
  while (total < size) {
    const ssize_t count = read(Fd(handle), static_cast<char*>(buffer) + total, size - total);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    total += static_cast<std::size_t>(count);
  }
  return total;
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
    OpenPosix, SeekPosix,  SeekEndPosix,  ReadPosix,      WritePosix,
    SyncPosix, ClosePosix, IdentifyPosix, CheckPathPosix, nullptr,
};

}  // namespace

const MapIo& PlatformMapIo() { return kPosixMapIo; }

}  // namespace pakmender
