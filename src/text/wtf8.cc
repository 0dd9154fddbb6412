/*
 * Converts between UTF-16 units and WTF-8 bytes. Encoding joins each surrogate pair into one code
 * point before AppendUtf8 writes it; decoding has DecodeWtf8Sequence check and measure one
 * sequence at a time, then splits code points above U+FFFF back into pairs. Nothing is kept
 * between calls.
 */
#include "text/wtf8.h"

namespace pakmender {

namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

bool IsHighSurrogate(char32_t code_point) { return code_point >= 0xD800 && code_point <= 0xDBFF; }

bool IsLowSurrogate(char32_t code_point) { return code_point >= 0xDC00 && code_point <= 0xDFFF; }

// Doesn't check for surrogates: U+D800 takes the three-byte branch and becomes ED A0 80, which is
// how an unpaired one survives.
void AppendUtf8(char32_t code_point, std::string* text) {
  if (code_point < 0x80) {
    *text += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    *text += static_cast<char>(0xC0 | (code_point >> 6));
    *text += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    *text += static_cast<char>(0xE0 | (code_point >> 12));
    *text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    *text += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    *text += static_cast<char>(0xF0 | (code_point >> 18));
    *text += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    *text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    *text += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

}  // namespace

std::size_t DecodeWtf8Sequence(const char* text, std::size_t length, char32_t* code_point) {
  if (length == 0) return 0;
  const unsigned char lead = static_cast<unsigned char>(text[0]);
  std::size_t size = 0;
  char32_t value = 0;
  char32_t smallest = 0;  // below it, a longer form than needed
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
    value = lead & 0x1F;
    smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    value = lead & 0x0F;
    smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    value = lead & 0x07;
    smallest = 0x10000;
  } else {
    // A continuation byte, C0 and C1 (which only begin overlong forms), and
    // F5 to FF (which only begin values above U+10FFFF).
    return 0;
  }
  // Must come before the loop, which reads up to text[size - 1]: E2 82 with a length of 2 stops
  // here.
  if (length < size) return 0;
  for (std::size_t i = 1; i < size; ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (!IsContinuation(byte)) return 0;
    value = value << 6 | (byte & 0x3F);
  }
  // The lead byte alone can't rule these out: E0 80 80 adds up to 0, below 0x800, and F4 90 80 80
  // to 0x110000. On failure *code_point is left untouched.
  if (value < smallest || value > 0x10FFFF) return 0;
  *code_point = value;
  return size;
}

std::string EncodeWtf8(std::u16string_view units) {
  std::string text;
  text.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t code_point = units[i];
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate with no low one
    // after it is encoded by itself.
    if (IsHighSurrogate(code_point) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(code_point, &text);
  }
  return text;
}

bool DecodeWtf8(std::string_view text, std::u16string* units) {
  // When decoding fails, units keeps what was decoded before that point, so use it only after
  // true.
  units->clear();
  bool after_high_surrogate = false;
  for (std::size_t i = 0; i < text.size();) {
    char32_t code_point = 0;
    const std::size_t size = DecodeWtf8Sequence(text.data() + i, text.size() - i, &code_point);
    if (size == 0) return false;
    // Such a pair has its own four-byte form; as two three-byte forms it
    // would decode to the same units as that form does.
    if (after_high_surrogate && IsLowSurrogate(code_point)) return false;
    // Set anew for each sequence, so only direct neighbours are refused: a high surrogate, a
    // letter and a low one decode.
    after_high_surrogate = IsHighSurrogate(code_point);
    if (code_point >= 0x10000) {
      // Undoes EncodeWtf8's sum: 0x1F600 - 0x10000 = 0xF600 splits into 0x3D and 0x200, giving
      // D83D DE00.
      units->push_back(static_cast<char16_t>(0xD800 + ((code_point - 0x10000) >> 10)));
      units->push_back(static_cast<char16_t>(0xDC00 + ((code_point - 0x10000) & 0x3FF)));
    } else {
      units->push_back(static_cast<char16_t>(code_point));
    }
    i += size;
  }
  return true;
}

}  // namespace pakmender
