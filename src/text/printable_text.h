// Text as a terminal may show it: bytes that could act on the terminal are
// escaped.
#pragma once

#include <cstddef>
#include <string>

namespace pakmender {

// The bytes as they may be shown on a terminal, so that a name or a path
// cannot send escape sequences: valid UTF-8 is kept as it is, except that
// each byte of a control character (C0: 0x00 to 0x1F; DEL: 0x7F; C1: U+0080
// to U+009F, C2 80 to C2 9F) becomes "\x" and two upper-case hex digits
// (C2 9B, the one-character CSI, is shown as \xC2\x9B). So does each byte
// that is no part of valid UTF-8: a stray continuation byte, a sequence cut
// short, an overlong form, a surrogate (ED A0 to ED BF) or a value above
// U+10FFFF.
std::string PrintableText(const char* text, std::size_t length);

// The same for WTF-8 text (a Windows name carried as bytes, which can hold
// an unpaired UTF-16 surrogate): each surrogate's three bytes are shown as
// U+FFFD, the character that stands for one that cannot be shown.
std::string PrintableWtf8Text(const char* text, std::size_t length);

}  // namespace pakmender
