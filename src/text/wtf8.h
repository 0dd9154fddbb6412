// WTF-8: UTF-8 generalized to every sequence of UTF-16 units, paired
// surrogates or not. A Windows file name is such a sequence (NTFS takes an
// unpaired surrogate in a name), and the wide command line is carried
// through the program's byte strings in this form without loss.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pakmender {

// Decodes the one sequence that begins at text[0], of at most length bytes,
// by UTF-8's rules (shortest form only, nothing above U+10FFFF), which WTF-8
// widens by the three-byte form of a surrogate (U+D800 to U+DFFF, ED A0 80
// to ED BF BF). Gives its length in bytes and sets *code_point, or gives 0
// when the bytes there begin no such sequence.
std::size_t DecodeWtf8Sequence(const char* text, std::size_t length, char32_t* code_point);

// True for U+D800 to U+DFFF, the code points of UTF-16's surrogates.
constexpr bool IsSurrogate(char32_t code_point) {
  return code_point >= 0xD800 && code_point <= 0xDFFF;
}

// The UTF-16 units as WTF-8: a paired surrogate as its one code point's
// four bytes, an unpaired one as its own three bytes.
std::string EncodeWtf8(std::u16string_view units);

// The exact UTF-16 units that EncodeWtf8 made text from. False when text is
// not WTF-8: a byte that begins no sequence, or a high surrogate's three
// bytes right before a low surrogate's (that pair has its own four bytes).
bool DecodeWtf8(std::string_view text, std::u16string* units);

}  // namespace pakmender
