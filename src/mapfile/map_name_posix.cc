// The map's name on POSIX, where a path is bytes.
#include <cstring>

#include "mapfile/map_name.h"
#include "text/printable_text.h"

namespace pakmender {

// Bytes that are no part of valid UTF-8 are escaped.
std::string PrintablePath(const char* path) { return PrintableText(path, std::strlen(path)); }

std::string MapName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return FileNameWithoutExtension(slash == nullptr ? path : slash + 1);
}

}  // namespace pakmender
