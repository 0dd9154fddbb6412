// How one console key event becomes the key press that ReadKeyPress returns,
// and the key codes that the C runtime's _getch would give for it on the
// Windows console, which tell the keys that yield a code from those that
// yield none. Kept apart from the console itself, and free of platform
// types, so that it can be tested anywhere.
#pragma once

#include <cstdint>

#include "console/console.h"

namespace pakmender {

// One key event as the console reports it.
struct ConsoleKeyEvent {
  bool key_down;
  std::uint16_t virtual_key;  // the Windows virtual-key code (VK_*)
  std::uint16_t scan_code;    // the keyboard's scan code
  // The key's character in the console's input code page: 0, 1 or 2 bytes
  // (2 for a double-byte character).
  std::uint8_t character_length;
  std::uint8_t character[2];
  bool enhanced;  // one of the gray keys beside the numeric keypad
  // The key's character itself, one UTF-16 unit; 0 for none.
  std::uint16_t unit;
  // Whether Ctrl, and Alt, were held (either one of each). AltGr comes as
  // both.
  bool ctrl;
  bool alt;
};

// The codes of one event, oldest first.
struct KeyCodes {
  int count;  // 0: the event is no key press that yields a code
  int codes[2];
};

// A key with a character gives that character's bytes; with Alt held and
// Ctrl not (AltGr keeps its character), it gives the lead code 0 and its
// scan code instead. A special key (arrows, Home, End, Page Up, Page Down,
// Insert, Delete, F1 to F12) gives a lead code, 0xE0 for the gray keys and
// F11 and F12, 0 otherwise, then its scan code. Releases, modifier keys and
// other keys without a character give nothing.
KeyCodes KeyCodesForEvent(const ConsoleKeyEvent& event);

// What KeyPressForEvent gives for an event that is no key press: a release,
// a modifier key alone, a key that yields no code.
constexpr int kNoKeyPress = -2;

// The event as ReadKeyPress gives it, decided from the key's own character,
// never from its code-page bytes: that character when it is below 0x80,
// kOtherKey for any other character, for a character with Alt held and Ctrl
// not, and for a special key, or kNoKeyPress for the events that
// KeyCodesForEvent gives no code for.
int KeyPressForEvent(const ConsoleKeyEvent& event);

}  // namespace pakmender
