#include "console/console_keys.h"

namespace pakmender {

namespace {

// The Windows virtual-key codes of the keys that yield a lead code.
// Page Up, Page Down, End, Home, Left, Up, Right and Down: one range.
constexpr std::uint16_t kVkNavigationFirst = 0x21;  // VK_PRIOR, Page Up
constexpr std::uint16_t kVkNavigationLast = 0x28;   // VK_DOWN, Down
constexpr std::uint16_t kVkInsert = 0x2D;
constexpr std::uint16_t kVkDelete = 0x2E;
constexpr std::uint16_t kVkF1 = 0x70;
constexpr std::uint16_t kVkF11 = 0x7A;
constexpr std::uint16_t kVkF12 = 0x7B;
constexpr int kGrayKeyLead = 0xE0;
constexpr int kFunctionKeyLead = 0x00;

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

KeyCodes KeyCodesForEvent(const ConsoleKeyEvent& event) {
  KeyCodes result = {0, {0, 0}};
  if (!event.key_down) return result;
  if (IsAltWithCharacter(event)) {
    result.count = 2;
    result.codes[0] = kFunctionKeyLead;
    result.codes[1] = event.scan_code & 0xFF;
    return result;
  }
  if (event.character_length > 0) {
    result.count = event.character_length > 2 ? 2 : event.character_length;
    for (int i = 0; i < result.count; ++i) result.codes[i] = event.character[i];
    return result;
  }
  if (!IsSpecialKey(event.virtual_key)) return result;
  const bool gray = event.enhanced || event.virtual_key == kVkF11 || event.virtual_key == kVkF12;
  result.count = 2;
  result.codes[0] = gray ? kGrayKeyLead : kFunctionKeyLead;
  result.codes[1] = event.scan_code & 0xFF;
  return result;
}

int KeyPressForEvent(const ConsoleKeyEvent& event) {
  if (!event.key_down) return kNoKeyPress;
  if (event.unit != 0 && !IsAltWithCharacter(event)) {
    return event.unit < 0x80 ? event.unit : kOtherKey;
  }
  return KeyCodesForEvent(event).count > 0 ? kOtherKey : kNoKeyPress;
}

}  // namespace pakmender
