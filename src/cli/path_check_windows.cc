/*
 * Turns the WTF-8 path back into UTF-16 and judges by the error a failed attribute query leaves.
 */
#include <windows.h>

#include <string>

#include "cli/path_check.h"
#include "text/wtf8.h"

namespace pakmender {

bool NothingAtPath(const char* path) {
  std::u16string units;
  if (!DecodeWtf8(path, &units)) return true;
  const std::wstring wide(units.begin(), units.end());
  if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:  // a character no name may hold, such as ? or <
    case ERROR_BAD_PATHNAME:
      return true;
    default:
      // Access denied, for one, lands here: something may exist, so RunPakmender takes the
      // argument as a map.
      return false;
  }
}

}  // namespace pakmender
