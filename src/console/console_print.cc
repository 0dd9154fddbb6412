// Print: a message formatted, then written out as console_output.h says.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "console/console.h"
#include "console/console_output.h"

namespace pakmender {

void Print(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list copy;
  va_copy(copy, arguments);
  // False positives of the analyzer's va_list check, here and below:
  // va_start and va_copy have just set the lists up.
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (length > 0) {
    text.assign(static_cast<std::size_t>(length) + 1, '\0');
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    std::vsnprintf(text.data(), text.size(), format, arguments);
    text.resize(static_cast<std::size_t>(length));
  }
  va_end(arguments);
  if (!text.empty()) WriteOutMessage(text);
}

}  // namespace pakmender
