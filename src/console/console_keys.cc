#include "console/console_keys.h"

namespace pakmender {

namespace {

// The Windows virtual-key codes of the special keys, which the console
// gives a lead code and a scan code for. Page Up, Page Down, End, Home,
// Left, Up, Right and Down: one range.
constexpr std::uint16_t kVkNavigationFirst = 0x21;  // VK_PRIOR, Page Up
constexpr std::uint16_t kVkNavigationLast = 0x28;   // VK_DOWN, Down
constexpr std::uint16_t kVkInsert = 0x2D;
constexpr std::uint16_t kVkDelete = 0x2E;
constexpr std::uint16_t kVkF1 = 0x70;
constexpr std::uint16_t kVkF12 = 0x7B;

bool IsSpecialKey(std::uint16_t virtual_key) {
  return (virtual_key >= kVkNavigationFirst && virtual_key <= kVkNavigationLast) ||
         virtual_key == kVkInsert || virtual_key == kVkDelete ||
         (virtual_key >= kVkF1 && virtual_key <= kVkF12);
}

// Alt with a key that yields a character, as the console reports it: with
// Ctrl too, it is AltGr, and the character is the key's.
bool IsAltWithCharacter(const ConsoleKeyEvent& event) {
  return event.alt && !event.ctrl && event.unit != 0;
}

}  // namespace

int KeyPressForEvent(const ConsoleKeyEvent& event) {
  if (!event.key_down) return kNoKeyPress;
  // Alt with a character gives the console's lead code and scan code,
  // never the character.
  if (IsAltWithCharacter(event)) return kOtherKey;
  if (event.unit != 0) return event.unit < 0x80 ? event.unit : kOtherKey;
  return IsSpecialKey(event.virtual_key) ? kOtherKey : kNoKeyPress;
}

}  // namespace pakmender
