#include "mapfile/extended_path.h"

namespace pakmender {

bool IsExtendedLengthPath(std::u16string_view path) {
  return path.starts_with(u"\\\\?\\") || path.starts_with(u"\\??\\");
}

std::u16string ExtendedLengthPath(std::u16string_view full_path) {
  if (IsExtendedLengthPath(full_path) || full_path.starts_with(u"\\\\.\\")) {
    return std::u16string(full_path);
  }
  // A share: \\server\share\...
  if (full_path.starts_with(u"\\\\")) {
    return std::u16string(u"\\\\?\\UNC\\") + std::u16string(full_path.substr(2));
  }
  // A drive: C:\...
  if (full_path.size() >= 3 &&
      ((full_path[0] >= u'A' && full_path[0] <= u'Z') ||
       (full_path[0] >= u'a' && full_path[0] <= u'z')) &&
      full_path[1] == u':' && full_path[2] == u'\\') {
    return std::u16string(u"\\\\?\\") + std::u16string(full_path);
  }
  // No full path: opened as it is, with the usual rules.
  return std::u16string(full_path);
}

}  // namespace pakmender
