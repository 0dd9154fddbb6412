// The file table on Windows: an unbuffered file HANDLE opened by the exact
// wide path given, in its extended-length form, with 64-bit positions.
#include "mapfile/map_io_windows.h"

#include <windows.h>

#include <string>

#include "mapfile/extended_path.h"
#include "mapfile/map_io.h"
#include "mapfile/system_reason.h"
#include "text/wtf8.h"

namespace pakmender {

bool MapOpenPath(const char* path, std::wstring* open_path) {
  std::u16string units;
  if (!DecodeWtf8(path, &units)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  std::u16string full_path;
  if (IsExtendedLengthPath(units)) {
    // Made full, it would lose what the form keeps: "." and ".." as names.
    full_path = units;
  } else {
    const std::wstring wide(units.begin(), units.end());
    // Too small a buffer is answered with the size needed, its closing NUL
    // counted; a large enough one with the length, without it.
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
      const DWORD size =
          GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
      if (size == 0) return false;
      if (size < full.size()) {
        full.resize(size);
        break;
      }
      full.resize(size);
    }
    full_path.assign(full.begin(), full.end());
  }
  const std::u16string extended = ExtendedLengthPath(full_path);
  open_path->assign(extended.begin(), extended.end());
  return true;
}

namespace {

HANDLE Handle(MapHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// The system's text for an error, in the user's language; none for a
// failure that came with no error code, which the system would call a
// success.
std::string SystemText(DWORD error) {
  if (error == ERROR_SUCCESS) return std::string();
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return std::string();
  const std::u16string units(text, text + length);
  LocalFree(text);
  return SystemReasonText(EncodeWtf8(units));
}

// Why CreateFileW refused open_path, as the user can act on it; for any
// other reason, the system's text for it.
MapOpenResult OpenFailure(DWORD error, const std::wstring& open_path, std::string* reason) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return MapOpenResult::kNoFile;
    case ERROR_SHARING_VIOLATION:
      return MapOpenResult::kInUse;
    case ERROR_ACCESS_DENIED: {
      // Given for a folder and for a file that may not be written alike:
      // only the path's attributes tell them apart.
      const DWORD attributes = GetFileAttributesW(open_path.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return MapOpenResult::kFolder;
      }
      return MapOpenResult::kNotWritable;
    }
    default:
      *reason = SystemText(error);
      return MapOpenResult::kOtherFailure;
  }
}

// A name that GetFullPathNameW puts among the devices ("\\.\CON" for CON,
// "\\.\nul" for nul.bsp), or that was given as one ("\\.\COM9"). A drive's
// path in the device form ("\\.\C:\maps\a.bsp") names a file as its plain
// form does.
bool IsDeviceName(const std::wstring& open_path) {
  return open_path.starts_with(L"\\\\.\\") &&
         !IsDeviceFormDrivePath(std::u16string(open_path.begin(), open_path.end()));
}

MapOpenResult OpenWindows(void*, const char* path, MapHandle* handle, std::string* reason) {
  // An empty path names no file, as on POSIX (GetFullPathNameW fails on it
  // with no error code).
  if (path[0] == '\0') return MapOpenResult::kNoFile;
  std::wstring open_path;
  if (!MapOpenPath(path, &open_path)) {
    *reason = SystemText(GetLastError());
    return MapOpenResult::kOtherFailure;
  }
  const HANDLE file = CreateFileW(open_path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A device, which may refuse this kind of open, is no map all the same.
    if (IsDeviceName(open_path)) return MapOpenResult::kNotAFile;
    return OpenFailure(error, open_path, reason);
  }
  // NUL, CON, COM1 and the like open as devices, and a named pipe as a pipe.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return MapOpenResult::kNotAFile;
  }
  *handle = reinterpret_cast<MapHandle>(file);
  return MapOpenResult::kOpened;
}

// The system's word for the error that GetLastError gives.
void NoteError(MapIoError* error) {
  const DWORD code = GetLastError();
  error->reason = SystemText(code);
  error->locked = code == ERROR_LOCK_VIOLATION;
}

bool SeekWindows(void*, MapHandle handle, std::int64_t offset, MapIoError* error) {
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  if (SetFilePointerEx(Handle(handle), distance, nullptr, FILE_BEGIN)) return true;
  NoteError(error);
  return false;
}

bool SeekEndWindows(void*, MapHandle handle, std::int64_t* position, MapIoError* error) {
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  LARGE_INTEGER end;
  if (!SetFilePointerEx(Handle(handle), zero, &end, FILE_END)) {
    NoteError(error);
    return false;
  }
  *position = end.QuadPart;
  return true;
}

constexpr std::size_t kMaxChunk = 1u << 30;

bool ReadWindows(void*, MapHandle handle, void* buffer, std::size_t size, std::size_t* count,
                 MapIoError* error) {
  std::size_t total = 0;
  while (total < size) {
    const std::size_t chunk = size - total < kMaxChunk ? size - total : kMaxChunk;
    DWORD got = 0;
    if (!ReadFile(Handle(handle), static_cast<char*>(buffer) + total, static_cast<DWORD>(chunk),
                  &got, nullptr)) {
      NoteError(error);
      *count = total;
      return false;
    }
    // A synchronous read at the end of the file succeeds with no bytes.
    if (got == 0) break;
    total += got;
  }
  *count = total;
  return true;
}

std::size_t WriteWindows(void*, MapHandle handle, const void* data, std::size_t size) {
  std::size_t total = 0;
  while (total < size) {
    const std::size_t chunk = size - total < kMaxChunk ? size - total : kMaxChunk;
    DWORD count = 0;
    if (!WriteFile(Handle(handle), static_cast<const char*>(data) + total,
                   static_cast<DWORD>(chunk), &count, nullptr) ||
        count == 0) {
      break;
    }
    total += count;
  }
  return total;
}

bool SyncWindows(void*, MapHandle handle) { return FlushFileBuffers(Handle(handle)) != FALSE; }

bool CloseWindows(void*, MapHandle handle) { return CloseHandle(Handle(handle)) != FALSE; }

bool DuplicateWindows(void*, MapHandle handle, MapHandle* copy) {
  HANDLE duplicate = nullptr;
  const HANDLE process = GetCurrentProcess();
  if (!DuplicateHandle(process, Handle(handle), process, &duplicate, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return false;
  }
  *copy = reinterpret_cast<MapHandle>(duplicate);
  return true;
}

bool IdentifyWindows(void*, MapHandle handle, MapFileId* id) {
  BY_HANDLE_FILE_INFORMATION open_file = {};
  if (!GetFileInformationByHandle(Handle(handle), &open_file)) return false;
  *id = {open_file.dwVolumeSerialNumber,
         (std::uint64_t{open_file.nFileIndexHigh} << 32) | open_file.nFileIndexLow};
  return true;
}

// The same volume serial number and file index. The path is opened with no
// access rights, which no share mode refuses, and folders too open so.
MapPathCheck CheckPathWindows(void*, const char* path, const MapFileId& id) {
  std::wstring open_path;
  if (!MapOpenPath(path, &open_path)) return MapPathCheck::kNotExamined;
  const HANDLE at_path =
      CreateFileW(open_path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (at_path == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
               ? MapPathCheck::kOtherOrNone
               : MapPathCheck::kNotExamined;
  }
  MapFileId named = {};
  const bool identified = IdentifyWindows(nullptr, reinterpret_cast<MapHandle>(at_path), &named);
  CloseHandle(at_path);
  if (!identified) return MapPathCheck::kNotExamined;
  return named.volume == id.volume && named.file == id.file ? MapPathCheck::kSameFile
                                                            : MapPathCheck::kOtherOrNone;
}

constexpr MapIo kWindowsMapIo = {
    OpenWindows,  SeekWindows,      SeekEndWindows,  ReadWindows,      WriteWindows, SyncWindows,
    CloseWindows, DuplicateWindows, IdentifyWindows, CheckPathWindows, nullptr,
};

}  // namespace

const MapIo& PlatformMapIo() { return kWindowsMapIo; }

}  // namespace pakmender
