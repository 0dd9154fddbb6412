#include "console/console_keys.h"

#include <gtest/gtest.h>

namespace pakmender {

namespace {

// A key without a character, by its virtual-key code.
ConsoleKeyEvent Key(std::uint16_t virtual_key) { return {true, virtual_key, 0, false, false}; }

// A key with a character, below 0x80 or not.
ConsoleKeyEvent Character(std::uint16_t virtual_key, std::uint16_t unit) {
  return {true, virtual_key, unit, false, false};
}

// A character of another script: its UTF-16 unit, on the key that an IME
// reports (VK_PROCESSKEY).
ConsoleKeyEvent Wide(std::uint16_t unit) { return Character(0xE5, unit); }

// Latin-1 e acute, on a US-International layout's key.
ConsoleKeyEvent EAcute() { return Character(0xDE, 0x00E9); }

// The event with Ctrl, Alt or both (AltGr) held.
ConsoleKeyEvent With(ConsoleKeyEvent event, bool ctrl, bool alt) {
  // Both flags are overwritten on a copy, so nested calls don't add up: WithAlt(WithCtrl(e)) has
  // Alt alone. Use WithAltGr to hold both.
  event.ctrl = ctrl;
  event.alt = alt;
  return event;
}
ConsoleKeyEvent WithAlt(const ConsoleKeyEvent& event) { return With(event, false, true); }
ConsoleKeyEvent WithCtrl(const ConsoleKeyEvent& event) { return With(event, true, false); }
ConsoleKeyEvent WithAltGr(const ConsoleKeyEvent& event) { return With(event, true, true); }

// The keys of the table of Alt and AltGr (for AltGr a German layout's).
ConsoleKeyEvent LetterY() { return Character('Y', 'y'); }
ConsoleKeyEvent LetterN() { return Character('N', 'n'); }
ConsoleKeyEvent ShiftedY() { return Character('Y', 'Y'); }
ConsoleKeyEvent Digit5() { return Character('5', '5'); }
ConsoleKeyEvent Minus() { return Character(0xBD, '-'); }
ConsoleKeyEvent Period() { return Character(0xBE, '.'); }
ConsoleKeyEvent AtOnQ() { return Character('Q', '@'); }     // AltGr+Q, German
ConsoleKeyEvent BraceOn7() { return Character('7', '{'); }  // AltGr+7, German
ConsoleKeyEvent HiraganaA() { return Wide(0x3042); }

// Each kind of key: a key press of its character, of another key (the
// special keys, which the Windows console gives a lead code and a scan
// code for), or none.
TEST(KeyPressForEvent, MapsEachKindOfKey) {
  ConsoleKeyEvent release = Character('Y', 'y');
  release.key_down = false;
  struct Case {
    const char* what;
    ConsoleKeyEvent event;
    int press;
  };
  const Case cases[] = {
      {"y", Character('Y', 'y'), 'y'},
      {"N with Shift", Character('N', 'N'), 'N'},
      {"release of y", release, kNoKeyPress},
      {"Enter", Character(0x0D, '\r'), '\r'},
      {"Ctrl+C with processed input off", WithCtrl(Character('C', 3)), 3},
      {"a character of the input code page above 0x7F", Character(0xDE, 0x00E9), kOtherKey},
      {"a double-byte character", Wide(0x3042), kOtherKey},
      {"Shift alone", Key(0x10), kNoKeyPress},
      {"Ctrl alone", Key(0x11), kNoKeyPress},
      {"Alt alone", Key(0x12), kNoKeyPress},
      {"Caps Lock", Key(0x14), kNoKeyPress},
      {"Num Lock", Key(0x90), kNoKeyPress},
      {"Scroll Lock", Key(0x91), kNoKeyPress},
      {"Windows key", Key(0x5B), kNoKeyPress},
      {"gray Up arrow", Key(0x26), kOtherKey},
      {"keypad Up arrow, Num Lock off", Key(0x26), kOtherKey},
      {"gray Left arrow", Key(0x25), kOtherKey},
      {"gray Down arrow, the range's last key", Key(0x28), kOtherKey},
      {"Select, just past the range", Key(0x29), kNoKeyPress},
      {"gray Home", Key(0x24), kOtherKey},
      {"gray End", Key(0x23), kOtherKey},
      {"gray Page Up", Key(0x21), kOtherKey},
      {"gray Page Down", Key(0x22), kOtherKey},
      {"gray Insert", Key(0x2D), kOtherKey},
      {"gray Delete", Key(0x2E), kOtherKey},
      {"F1", Key(0x70), kOtherKey},
      {"F10", Key(0x79), kOtherKey},
      {"F11", Key(0x7A), kOtherKey},
      {"F12", Key(0x7B), kOtherKey},
      {"F13, past F12", Key(0x7C), kNoKeyPress},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyPressForEvent(c.event), c.press) << c.what;
}

TEST(KeyPressForEvent, OnlyACharacterBelow0x80IsItself) {
  ConsoleKeyEvent release = Character('Y', 'y');
  release.key_down = false;
  struct Case {
    const char* what;
    ConsoleKeyEvent event;
    int press;
  };
  const Case cases[] = {
      {"y", Character('Y', 'y'), 'y'},
      {"Y", Character('Y', 'Y'), 'Y'},
      {"n", Character('N', 'n'), 'n'},
      {"N", Character('N', 'N'), 'N'},
      {"Ctrl+C with processed input off", WithCtrl(Character('C', 3)), 3},
      {"release of y", release, kNoKeyPress},
      {"Shift alone", Key(0x10), kNoKeyPress},
      {"Select, no code", Key(0x29), kNoKeyPress},
      // The double-byte code pages' characters whose second byte is a
      // letter of the answer.
      {"code page 932: katakana ZU, 83 59", Wide(0x30BA), kOtherKey},
      {"code page 932: full-width Z, 82 79", Wide(0xFF3A), kOtherKey},
      {"code page 950: hao, A6 6E", Wide(0x597D), kOtherKey},
      {"code page 936: a hanzi whose trail byte is y, B0 79", Wide(0x7694), kOtherKey},
      {"code page 949: a hangul whose trail byte is N, 81 4E", Wide(0xAC22), kOtherKey},
      {"full-width y", Wide(0xFF59), kOtherKey},
      {"Latin-1 e acute", EAcute(), kOtherKey},
      {"DEL, U+007F, the last below 0x80", Character(0x08, 0x7F), 0x7F},
      {"U+0080, the first above", Character(0xE5, 0x0080), kOtherKey},
      {"the high half of a surrogate pair", Wide(0xD83D), kOtherKey},
      {"gray Up arrow, whose second code is H", Key(0x26), kOtherKey},
      {"F1", Key(0x70), kOtherKey},
      {"Delete, whose second code is S", Key(0x2E), kOtherKey},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyPressForEvent(c.event), c.press) << c.what;
}

// Alt with a key that yields a character gives, as the console's own key
// read does, the lead code 0 and the key's scan code, never the character:
// another key, which the question ignores; AltGr, which the console reports as Ctrl and
// Alt, keeps its character.
TEST(KeyEventsWithAlt, GiveTheScanCodeUnlessAltGr) {
  ConsoleKeyEvent alt_y_release = WithAlt(LetterY());
  alt_y_release.key_down = false;
  struct Case {
    const char* what;
    ConsoleKeyEvent event;
    int press;
  };
  const Case cases[] = {
      {"y", LetterY(), 'y'},
      {"n", LetterN(), 'n'},
      {"Y with Shift", ShiftedY(), 'Y'},
      {"5", Digit5(), '5'},
      {"Alt+y", WithAlt(LetterY()), kOtherKey},
      {"Alt+n", WithAlt(LetterN()), kOtherKey},
      {"Alt+Shift+Y", WithAlt(ShiftedY()), kOtherKey},
      {"Alt+5", WithAlt(Digit5()), kOtherKey},
      {"Alt+-", WithAlt(Minus()), kOtherKey},
      {"Alt+.", WithAlt(Period()), kOtherKey},
      {"Alt+e acute", WithAlt(EAcute()), kOtherKey},
      {"Alt with a character outside the input code page", WithAlt(HiraganaA()), kOtherKey},
      {"the same character without Alt", HiraganaA(), kOtherKey},
      {"release of Alt+y", alt_y_release, kNoKeyPress},
      {"Alt alone", WithAlt(Key(0x12)), kNoKeyPress},
      {"Alt+F1", WithAlt(Key(0x70)), kOtherKey},
      {"Alt+gray Up arrow", WithAlt(Key(0x26)), kOtherKey},
      {"Ctrl+Y", WithCtrl(Character('Y', 0x19)), 0x19},
      {"AltGr+Q, @ on a German layout", WithAltGr(AtOnQ()), '@'},
      {"AltGr+7, { on a German layout", WithAltGr(BraceOn7()), '{'},
      {"AltGr+y, the letter itself where a layout gives it", WithAltGr(LetterY()), 'y'},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyPressForEvent(c.event), c.press) << c.what;
}

}  // namespace

}  // namespace pakmender
