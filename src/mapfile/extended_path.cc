/*
 * Sorts paths by their leading characters alone and puts the extended-length prefix before drive
 * and share paths.
 */
#include "mapfile/extended_path.h"

namespace pakmender {

namespace {

bool IsDriveLetter(char16_t unit) {
  return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z');
}

}  // namespace

bool IsExtendedLengthPath(std::u16string_view path) {
  return path.starts_with(u"\\\\?\\") || path.starts_with(u"\\??\\");
}

std::u16string ExtendedLengthPath(std::u16string_view full_path) {
  // Must precede the share test: "\\?\" and "\\.\" also begin with two backslashes and would be
  // rewritten as shares.
  if (IsExtendedLengthPath(full_path) || full_path.starts_with(u"\\\\.\\")) {
    return std::u16string(full_path);
  }
  // A share: \\server\share\...
  if (full_path.starts_with(u"\\\\")) {
    // Drops the share's two leading backslashes, since the new prefix ends in its own.
    return std::u16string(u"\\\\?\\UNC\\") + std::u16string(full_path.substr(2));
  }
  // A drive: C:\...
  if (full_path.size() >= 3 && IsDriveLetter(full_path[0]) && full_path[1] == u':' &&
      full_path[2] == u'\\') {
    return std::u16string(u"\\\\?\\") + std::u16string(full_path);
  }
  // No full path: opened as it is, with the usual rules.
  return std::u16string(full_path);
}

bool IsDeviceFormDrivePath(std::u16string_view path) {
  // The size test guards indexes 4 to 6; "\\.\C:" has six units and fails.
  return path.size() >= 7 && path.starts_with(u"\\\\.\\") && IsDriveLetter(path[4]) &&
         path[5] == u':' && path[6] == u'\\';
}

}  // namespace pakmender
