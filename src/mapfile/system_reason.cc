/*
 * Trims trailing blanks and line ends, then one full stop, so "Access is denied." with a line end
 * gives "Access is denied".
 */
#include "mapfile/system_reason.h"

namespace pakmender {

std::string SystemReasonText(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace pakmender
