/*
 * Strips the last extension for both platforms' MapName.
 */
#include "mapfile/map_name.h"

#include <algorithm>

namespace pakmender {

std::string FileNameWithoutExtension(std::string_view file_name) {
  // Without a dot, rfind gives npos, which min turns into the whole length.
  return std::string(file_name.substr(0, std::min(file_name.rfind('.'), file_name.size())));
}

}  // namespace pakmender
