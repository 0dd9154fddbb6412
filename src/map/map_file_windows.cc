// Map file access on Windows: an unbuffered file HANDLE opened by its wide
// path, with 64-bit positions.
#include <windows.h>

#include <string>

#include "map/map_file.h"

namespace pakmender {

namespace {

HANDLE Handle(MapHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// The UTF-8 path as the wide path that the file functions take.
bool WidePath(const char* path, std::wstring* wide_path) {
  // A length of -1 makes the count include the terminating null: "a.bsp" needs 6 wide characters.
  // Bytes that are not valid UTF-8 give 0, and the path is refused.
  const int wide_length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  if (wide_length <= 0) return false;
  wide_path->assign(static_cast<std::size_t>(wide_length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide_path->data(), wide_length);
  return true;
}

bool OpenWindows(void*, const char* path, MapHandle* handle) {
  std::wstring wide_path;
  if (!WidePath(path, &wide_path)) return false;
  // Sharing only reads keeps other programs from opening the map for writing, renaming it or
  // deleting it while it is open here; the open fails if one already holds it for writing.
  // OPEN_EXISTING never creates a file.
  const HANDLE file = CreateFileW(wide_path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null.
  if (file == INVALID_HANDLE_VALUE) return false;
  *handle = reinterpret_cast<MapHandle>(file);
  return true;
}

bool SeekWindows(void*, MapHandle handle, std::int64_t offset) {
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  // Moving past the end of the file succeeds as well; a read there then brings 0 bytes.
  return SetFilePointerEx(Handle(handle), distance, nullptr, FILE_BEGIN) != FALSE;
}

bool SeekEndWindows(void*, MapHandle handle, std::int64_t* position) {
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  LARGE_INTEGER end;
  if (!SetFilePointerEx(Handle(handle), zero, &end, FILE_END)) return false;
  *position = end.QuadPart;
  return true;
}

// ReadFile and WriteFile take a 32-bit count, so a larger size is split before the cast to DWORD:
// 2.5 GiB goes as 1, 1 and 0.5 GiB.
constexpr std::size_t kMaxChunk = 1u << 30;

std::size_t ReadWindows(void*, MapHandle handle, void* buffer, std::size_t size) {
  std::size_t total = 0;
  while (total < size) {
    const std::size_t chunk = size - total < kMaxChunk ? size - total : kMaxChunk;
    DWORD count = 0;
    // Each call goes on from where the last one left the file position. Success with a count of 0
    // is the end of the file; without that test the loop would never finish.
    if (!ReadFile(Handle(handle), static_cast<char*>(buffer) + total, static_cast<DWORD>(chunk),
                  &count, nullptr) ||
        count == 0) {
      break;
    }
    total += count;
  }
  return total;
}

std::size_t WriteWindows(void*, MapHandle handle, const void* data, std::size_t size) {
  std::size_t total = 0;
  while (total < size) {
    const std::size_t chunk = size - total < kMaxChunk ? size - total : kMaxChunk;
    DWORD count = 0;
    // A failure part way leaves the earlier chunks written; the total tells the caller how much
    // was taken.
    if (!WriteFile(Handle(handle), static_cast<const char*>(data) + total,
                   static_cast<DWORD>(chunk), &count, nullptr) ||
        count == 0) {
      break;
    }
    total += count;
  }
  return total;
}

// FlushFileBuffers needs a handle with write access, which OpenWindows asks for.
bool SyncWindows(void*, MapHandle handle) { return FlushFileBuffers(Handle(handle)) != FALSE; }

bool CloseWindows(void*, MapHandle handle) { return CloseHandle(Handle(handle)) != FALSE; }

// The same volume serial number and file index. The path is opened with no
// access rights, which no share mode refuses, and folders too open so.
bool IsAtPathWindows(void*, MapHandle handle, const char* path) {
  std::wstring wide_path;
  if (!WidePath(path, &wide_path)) return false;
  const HANDLE at_path =
      CreateFileW(wide_path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (at_path == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION open_file = {};
  BY_HANDLE_FILE_INFORMATION named = {};
  // Both files are still open while they are compared. If either cannot be examined, the answer is
  // false, the same as for another file.
  const bool same = GetFileInformationByHandle(Handle(handle), &open_file) != FALSE &&
                    GetFileInformationByHandle(at_path, &named) != FALSE &&
                    open_file.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
                    open_file.nFileIndexHigh == named.nFileIndexHigh &&
                    open_file.nFileIndexLow == named.nFileIndexLow;
  CloseHandle(at_path);
  return same;
}

// The entries are matched by position, so they must keep the order of MapIo's members. The
// functions ignore the opaque pointer, hence the null.
constexpr MapIo kWindowsMapIo = {
    OpenWindows, SeekWindows,  SeekEndWindows,  ReadWindows, WriteWindows,
    SyncWindows, CloseWindows, IsAtPathWindows, nullptr,
};

}  // namespace

const MapIo& PlatformMapIo() { return kWindowsMapIo; }

}  // namespace pakmender
