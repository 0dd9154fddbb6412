// How one console key event becomes the key press that ReadKeyPress
// returns. Kept apart from the console itself, and free of platform types,
// so that it can be tested anywhere.
#pragma once

#include <cstdint>

#include "console/key_press.h"

namespace pakmender {

// One key event as the console reports it.
struct ConsoleKeyEvent {
  bool key_down;
  std::uint16_t virtual_key;  // the Windows virtual-key code (VK_*)
  // The key's character, one UTF-16 unit; 0 for none.
  std::uint16_t unit;
  // Whether Ctrl, and Alt, were held (either one of each). AltGr comes as
  // both.
  bool ctrl;
  bool alt;
};

// What KeyPressForEvent gives for an event that is no key press: a release,
// a modifier key alone, a key that yields no code.
constexpr int kNoKeyPress = -2;

// The event as ReadKeyPress gives it, decided from the key's own character:
// that character when it is below 0x80; kOtherKey for any other character,
// for a character with Alt held and Ctrl not (AltGr keeps its character),
// and for a special key (arrows, Home, End, Page Up, Page Down, Insert,
// Delete, F1 to F12), the keys that the Windows console gives a code for;
// kNoKeyPress for a release, a modifier key alone and any other key without
// a character.
int KeyPressForEvent(const ConsoleKeyEvent& event);

}  // namespace pakmender
