#include "text/printable_text.h"

#include "text/wtf8.h"

namespace pakmender {

namespace {

enum class Surrogates { kEscaped, kReplaced };

std::string Printable(const char* text, std::size_t length, Surrogates surrogates) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(length);
  for (std::size_t i = 0; i < length;) {
    char32_t code_point = 0;
    const std::size_t size = DecodeWtf8Sequence(text + i, length - i, &code_point);
    if (size != 0 && IsSurrogate(code_point) && surrogates == Surrogates::kReplaced) {
      shown += "\xEF\xBF\xBD";  // U+FFFD
      i += size;
      continue;
    }
    const bool control = code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
    if (size != 0 && !control && !IsSurrogate(code_point)) {
      shown.append(text + i, size);
      i += size;
      continue;
    }
    // The bytes of a control character are escaped one by one. A byte that
    // begins no valid sequence is escaped alone, and the next byte is looked
    // at afresh: a sequence cut short never swallows the character after it.
    const std::size_t escaped = size == 0 ? 1 : size;
    for (std::size_t k = 0; k < escaped; ++k) {
      const unsigned char byte = static_cast<unsigned char>(text[i + k]);
      shown += "\\x";
      shown += kHexDigits[byte >> 4];
      shown += kHexDigits[byte & 0xF];
    }
    i += escaped;
  }
  return shown;
}

}  // namespace

std::string PrintableText(const char* text, std::size_t length) {
  return Printable(text, length, Surrogates::kEscaped);
}

std::string PrintableWtf8Text(const char* text, std::size_t length) {
  return Printable(text, length, Surrogates::kReplaced);
}

}  // namespace pakmender
