// How the bytes that a terminal sends become key presses: escape sequences
// whole, characters of several bytes whole, and a broken or cut-off
// character as one key for its first byte, its later bytes read again.
// Free of platform headers: the bytes, and whether some of them form a
// character, are asked of what is passed in, so that the decoding can be
// tested anywhere with no terminal.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace pakmender {

// The bytes that the terminal sends, oldest first.
class TerminalBytes {
 public:
  // The next byte, waited for as long as it takes; -1 when none can be read.
  virtual int Wait() = 0;
  // The next byte if it follows at once, as the bytes of one key press do;
  // -1 when none arrives within the pause that parts one key press from the
  // next, or none can be read.
  virtual int Follow() = 0;

 protected:
  ~TerminalBytes() = default;
};

// What some bytes are in the encoding of the characters that keys send.
enum class CharacterBytes {
  kWhole,  // one whole character
  kBegun,  // the beginning of one, which more bytes may complete
  kNone,   // neither
};

// Tells what the bytes, one or more, are. On POSIX: mbrtowc under the user's
// LC_CTYPE.
using CharacterTest = std::function<CharacterBytes(const unsigned char* bytes, std::size_t length)>;

// Reads keys from a terminal's bytes. A byte that has been read but belongs
// to no part of the key being read is kept, and read again, before any
// other, as the beginning of the next key.
//
// An escape sequence is ESC and, following at once, "[" (CSI) or "O" (SS3),
// parameter bytes (0x30 to 0x3F), intermediate bytes (0x20 to 0x2F) and a
// final byte (0x40 to 0x7E). The bytes of a sequence cut off by the pause
// belong to it; a byte that has no place in it ends it and is kept.
class KeyDecoder {
 public:
  explicit KeyDecoder(CharacterTest test);

  // One whole key press as ReadKeyPress gives it: the character when it is
  // one byte below 0x80 (ESC alone included), kOtherKey for any other
  // character, for a whole escape sequence, for ESC with a character that
  // follows it at once (Alt with that key), and for a broken or cut-off
  // character; -1 when none can be read. A broken or cut-off character is
  // one key for its first byte (with the ESC before it, if one came), and
  // every later byte of it is kept. ESC followed at once by ESC is ESC, the
  // second kept. CR followed at once by LF, as some terminals send Enter,
  // is one key press, CR.
  int NextKeyPress(TerminalBytes& bytes);

  // Whether bytes that have been read are kept for the next key press.
  bool HoldsBytes() const { return !kept_.empty(); }

 private:
  struct AfterEscape {
    bool sequence;  // an escape sequence followed the ESC, and is read
    int next;       // else the byte that followed at once, or -1
  };

  int WaitForByte(TerminalBytes& bytes);
  int FollowingByte(TerminalBytes& bytes);
  void KeepByte(int byte);
  AfterEscape ReadAfterEscape(TerminalBytes& bytes);
  int ReadCharacter(TerminalBytes& bytes, int first);

  CharacterTest test_;
  std::string kept_;  // the bytes to be read again, oldest first
};

}  // namespace pakmender
