#include "console/console.h"

namespace pakmender {

void WaitForKey(const char* prompt) {
  KeyWait wait(prompt);
  ReadKeyPress();
}

bool AskYesNo(const char* prompt) {
  // One wait for the whole question, so that the keys typed before the
  // answer are never echoed between two reads.
  KeyWait wait(prompt);
  for (;;) {
    const int key = ReadKeyPress();
    if (key == 'y' || key == 'Y') return true;
    // No console, or its input has ended: no answer can ever come, and no is
    // the answer that leaves the map untouched.
    if (key == 'n' || key == 'N' || key < 0) return false;
  }
}

std::string PrintableText(const char* text, std::size_t length) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      shown += "\\x";
      shown += kHexDigits[byte >> 4];
      shown += kHexDigits[byte & 0xF];
    } else {
      shown += static_cast<char>(byte);
    }
  }
  return shown;
}

}  // namespace pakmender
