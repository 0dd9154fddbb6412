// The map's name on Windows: that of the file the path opens.
#include <windows.h>

#include <cstring>
#include <string>

#include "mapfile/map_io_windows.h"
#include "mapfile/map_name.h"
#include "text/printable_text.h"
#include "text/wtf8.h"

namespace pakmender {

// The path comes from the wide command line as WTF-8 (see main_windows.cc):
// an unpaired surrogate, which no console or UTF-8 file can show, is shown
// as U+FFFD.
std::string PrintablePath(const char* path) { return PrintableWtf8Text(path, std::strlen(path)); }

namespace {

// The file name in a path, by its text alone: after the last "/" or "\",
// or after a drive letter's colon at the start ("C:de_x.bsp" names
// de_x.bsp in drive C's current folder).
const char* FileNameInPath(const char* path) {
  const char* file_name = path;
  const char drive = path[0];
  if (((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z')) && path[1] == ':') {
    file_name = path + 2;
  }
  for (const char* p = file_name; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') file_name = p + 1;
  }
  return file_name;
}

// The full path with its short 8.3 names made long. False where no file is
// at the path, or it cannot be examined.
bool LongPath(const std::wstring& path, std::wstring* long_path) {
  // Too small a buffer is answered with the size needed, its closing NUL
  // counted; a large enough one with the length, without it.
  std::wstring buffer(path.size() + 1, L'\0');
  for (;;) {
    const DWORD size =
        GetLongPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (size == 0) return false;
    if (size < buffer.size()) {
      buffer.resize(size);
      break;
    }
    buffer.resize(size);
  }
  *long_path = buffer;
  return true;
}

}  // namespace

std::string MapName(const char* path) {
  // The name of the file that the open opens: the last part of the path it
  // is opened by, long.
  std::wstring open_path;
  if (!MapOpenPath(path, &open_path)) return FileNameWithoutExtension(FileNameInPath(path));
  std::wstring named = open_path;
  std::wstring long_path;
  if (LongPath(open_path, &long_path)) named = long_path;
  // Wine makes no short name long behind the extended-length prefix that
  // the open adds: the full path it was made from is asked too, where it
  // is a drive's path short enough to need none.
  const std::wstring prefix = L"\\\\?\\";
  const bool given_extended =
      std::strncmp(path, "\\\\?\\", 4) == 0 || std::strncmp(path, "\\??\\", 4) == 0;
  if (named == open_path && !given_extended && open_path.starts_with(prefix) &&
      open_path.size() < prefix.size() + MAX_PATH && open_path.size() > prefix.size() + 2 &&
      open_path[prefix.size() + 1] == L':' &&
      LongPath(open_path.substr(prefix.size()), &long_path)) {
    named = long_path;
  }
  while (!named.empty() && named.back() == L'\\') named.pop_back();
  const std::size_t last = named.rfind(L'\\');
  const std::wstring file_name = last == std::wstring::npos ? named : named.substr(last + 1);
  return FileNameWithoutExtension(EncodeWtf8(std::u16string(file_name.begin(), file_name.end())));
}

}  // namespace pakmender
