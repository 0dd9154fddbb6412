/*
 * Checks, with no console, how one console key event turns into the codes a character-by-character
 * key read would give and into the single value a yes/no question looks at. Small builders make
 * the events, and each test walks a table of rows that pair an event with its expected result.
 * KeyCodesForEvent and KeyPressForEvent are first checked apart, then together on the same events
 * with Alt, Ctrl and AltGr held. The tests share no state, and a row doesn't depend on the rows
 * before it, so rows can be added or moved freely.
 */
#include "console/console_keys.h"

#include <gtest/gtest.h>

#include <vector>

namespace pakmender {

namespace {

// A key press that carries no character: its byte count and its UTF-16 unit are both 0, so the
// expected codes can come only from the key, its scan code and the enhanced flag. Key(0x26, 0x48,
// true) is expected to give E0 48, and the same key without the flag 00 48.
ConsoleKeyEvent Key(std::uint16_t virtual_key, std::uint16_t scan_code, bool enhanced = false) {
  // The values go in by position, so a change to the order of ConsoleKeyEvent's members has to be
  // carried into each brace list here, those inside the tables included.
  return {true, virtual_key, scan_code, 0, {0, 0}, enhanced, 0, false, false};
}

// A character below 0x80, whose byte in every code page is its own code.
ConsoleKeyEvent Character(std::uint16_t virtual_key, std::uint8_t byte,
                          std::uint16_t scan_code = 0) {
  // One value serves as both the code page byte and the UTF-16 unit, which holds only below 0x80.
  // Above that the two differ, as in the row with byte 0x82 and unit 0x00E9, so such events are
  // spelled out in full.
  return {true, virtual_key, scan_code, 1, {byte, 0}, false, byte, false, false};
}

// A character of another script: its UTF-16 unit, and its bytes in the
// console's input code page.
ConsoleKeyEvent Wide(std::uint16_t unit, std::uint8_t lead, std::uint8_t trail) {
  // The byte count is 2 whatever the bytes are. The surrogate row passes 0x3F and 0 and still
  // counts two, which does no harm there because that row checks only the key press.
  return {true, 0xE5, 0, 2, {lead, trail}, false, unit, false, false};
}

// Latin-1 e acute, E9 in code page 1252, on the key of scan code 0x27.
ConsoleKeyEvent EAcute() { return {true, 0xDE, 0x27, 1, {0xE9, 0}, false, 0x00E9, false, false}; }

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

// The keys of the table of Alt and AltGr, with their scan codes (a US
// layout's, and for AltGr a German one's).
ConsoleKeyEvent LetterY() { return Character('Y', 'y', 0x15); }
ConsoleKeyEvent LetterN() { return Character('N', 'n', 0x31); }
// Same scan code as LetterY, so Alt gives 00 15 for both and the case of the letter is lost.
ConsoleKeyEvent ShiftedY() { return Character('Y', 'Y', 0x15); }
ConsoleKeyEvent Digit5() { return Character('5', '5', 0x06); }
ConsoleKeyEvent Minus() { return Character(0xBD, '-', 0x0C); }
ConsoleKeyEvent Period() { return Character(0xBE, '.', 0x34); }
ConsoleKeyEvent AtOnQ() { return Character('Q', '@', 0x10); }     // AltGr+Q, German
ConsoleKeyEvent BraceOn7() { return Character('7', '{', 0x08); }  // AltGr+7, German
// It has a UTF-16 unit but no bytes, so without Alt the two functions part: no codes at all, yet a
// key press, kOtherKey.
ConsoleKeyEvent HiraganaA() { return {true, 0xE5, 0x1E, 0, {0, 0}, false, 0x3042, false, false}; }

// Copies just the first count entries, so the comparison covers the number of codes as well as
// their values. A count of 0 gives the empty vector that the rows write as {}.
std::vector<int> CodesOf(const ConsoleKeyEvent& event) {
  const KeyCodes codes = KeyCodesForEvent(event);
  return std::vector<int>(codes.codes, codes.codes + codes.count);
}

// The arrows show the enhanced flag choosing the lead code, E0 or 00. F11 and F12 expect E0
// although their events leave the flag off, while F1 and F10 expect 00, so the flag alone can't
// decide it. Keys 0x28 and 0x29 stand on either side of the range's upper edge.
TEST(KeyCodesForEvent, MapsEachKindOfKey) {
  ConsoleKeyEvent release = Character('Y', 'y');
  // Only this differs from the plain y row, so the empty result can be put down to the release
  // alone.
  release.key_down = false;
  struct Case {
    const char* what;
    ConsoleKeyEvent event;
    std::vector<int> codes;
  };
  const Case cases[] = {
      {"y", Character('Y', 'y'), {'y'}},
      {"N with Shift", Character('N', 'N'), {'N'}},
      {"release of y", release, {}},
      {"Enter", Character(0x0D, '\r'), {'\r'}},
      {"Ctrl+C with processed input off", WithCtrl(Character('C', 3)), {3}},
      {"a character of the input code page above 0x7F",
       {true, 0xDE, 0, 1, {0x82, 0}, false, 0x00E9, false, false},
       {0x82}},
      {"a double-byte character", Wide(0x3042, 0x82, 0xA0), {0x82, 0xA0}},
      {"Shift alone", Key(0x10, 0x2A), {}},
      {"Ctrl alone", Key(0x11, 0x1D), {}},
      {"Alt alone", Key(0x12, 0x38), {}},
      {"Caps Lock", Key(0x14, 0x3A), {}},
      {"Num Lock", Key(0x90, 0x45, true), {}},
      {"Scroll Lock", Key(0x91, 0x46), {}},
      {"Windows key", Key(0x5B, 0x5B, true), {}},
      {"gray Up arrow", Key(0x26, 0x48, true), {0xE0, 0x48}},
      {"keypad Up arrow, Num Lock off", Key(0x26, 0x48), {0x00, 0x48}},
      {"gray Left arrow", Key(0x25, 0x4B, true), {0xE0, 0x4B}},
      {"gray Down arrow, the range's last key", Key(0x28, 0x50, true), {0xE0, 0x50}},
      {"Select, just past the range", Key(0x29, 0x00), {}},
      {"gray Home", Key(0x24, 0x47, true), {0xE0, 0x47}},
      {"gray End", Key(0x23, 0x4F, true), {0xE0, 0x4F}},
      {"gray Page Up", Key(0x21, 0x49, true), {0xE0, 0x49}},
      {"gray Page Down", Key(0x22, 0x51, true), {0xE0, 0x51}},
      {"gray Insert", Key(0x2D, 0x52, true), {0xE0, 0x52}},
      {"gray Delete", Key(0x2E, 0x53, true), {0xE0, 0x53}},
      {"F1", Key(0x70, 0x3B), {0x00, 0x3B}},
      {"F10", Key(0x79, 0x44), {0x00, 0x44}},
      {"F11", Key(0x7A, 0x57), {0xE0, 0x57}},
      {"F12", Key(0x7B, 0x58), {0xE0, 0x58}},
  };
  for (const Case& c : cases) EXPECT_EQ(CodesOf(c.event), c.codes) << c.what;
}

// Three results are told apart: the character itself, kOtherKey for a press that can't be an
// answer, and kNoKeyPress for an event to pass over. The unit must decide, not the bytes: 83 59
// ends in the code of Y but its unit is 0x30BA, so it gives kOtherKey. The units 0x7F and 0x80
// mark the edge.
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
      {"Shift alone", Key(0x10, 0x2A), kNoKeyPress},
      {"Select, no code", Key(0x29, 0x00), kNoKeyPress},
      // The double-byte code pages' characters whose second byte is a
      // letter of the answer.
      {"code page 932: katakana ZU, 83 59", Wide(0x30BA, 0x83, 0x59), kOtherKey},
      {"code page 932: full-width Z, 82 79", Wide(0xFF3A, 0x82, 0x79), kOtherKey},
      {"code page 950: hao, A6 6E", Wide(0x597D, 0xA6, 0x6E), kOtherKey},
      {"code page 936: a hanzi whose trail byte is y, B0 79", Wide(0x7694, 0xB0, 0x79), kOtherKey},
      {"code page 949: a hangul whose trail byte is N, 81 4E", Wide(0xAC22, 0x81, 0x4E), kOtherKey},
      {"full-width y", Wide(0xFF59, 0x82, 0x99), kOtherKey},
      {"Latin-1 e acute", EAcute(), kOtherKey},
      {"DEL, U+007F, the last below 0x80", Character(0x08, 0x7F), 0x7F},
      {"U+0080, the first above",
       {true, 0xE5, 0, 1, {0x80, 0}, false, 0x0080, false, false},
       kOtherKey},
      {"the high half of a surrogate pair", Wide(0xD83D, 0x3F, 0), kOtherKey},
      {"gray Up arrow, whose second code is H", Key(0x26, 0x48, true), kOtherKey},
      {"F1", Key(0x70, 0x3B), kOtherKey},
      {"Delete, whose second code is S", Key(0x2E, 0x53, true), kOtherKey},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the label tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(KeyPressForEvent(c.event), c.press) << c.what;
}

// Alt with a key that yields a character gives, as the console's own key
// read does, the lead code 0 and the key's scan code, never the character,
// and the question ignores it; AltGr, which the console reports as Ctrl and
// Alt, keeps its character.
TEST(KeyEventsWithAlt, GiveTheScanCodeUnlessAltGr) {
  // Key down is cleared after Alt is set, so this row shows that a release yields nothing even
  // where the press would give 00 15.
  ConsoleKeyEvent alt_y_release = WithAlt(LetterY());
  alt_y_release.key_down = false;
  struct Case {
    const char* what;
    ConsoleKeyEvent event;
    std::vector<int> codes;
    int press;
  };
  // Most Alt rows reuse an event that also stands here without Alt, so the flag is the only
  // difference: 5 gives '5', Alt+5 gives 00 06. Keys without a character keep their usual codes
  // under Alt, as F1 does with 00 3B. Ctrl+Y keeps its control character 0x19, which shows that
  // Ctrl alone doesn't bring in the scan code.
  const Case cases[] = {
      {"y", LetterY(), {'y'}, 'y'},
      {"n", LetterN(), {'n'}, 'n'},
      {"Y with Shift", ShiftedY(), {'Y'}, 'Y'},
      {"5", Digit5(), {'5'}, '5'},
      {"Alt+y", WithAlt(LetterY()), {0x00, 0x15}, kOtherKey},
      {"Alt+n", WithAlt(LetterN()), {0x00, 0x31}, kOtherKey},
      {"Alt+Shift+Y", WithAlt(ShiftedY()), {0x00, 0x15}, kOtherKey},
      {"Alt+5", WithAlt(Digit5()), {0x00, 0x06}, kOtherKey},
      {"Alt+-", WithAlt(Minus()), {0x00, 0x0C}, kOtherKey},
      {"Alt+.", WithAlt(Period()), {0x00, 0x34}, kOtherKey},
      {"Alt+e acute", WithAlt(EAcute()), {0x00, 0x27}, kOtherKey},
      {"Alt with a character outside the input code page",
       WithAlt(HiraganaA()),
       {0x00, 0x1E},
       kOtherKey},
      {"the same character without Alt", HiraganaA(), {}, kOtherKey},
      {"release of Alt+y", alt_y_release, {}, kNoKeyPress},
      {"Alt alone", WithAlt(Key(0x12, 0x38)), {}, kNoKeyPress},
      {"Alt+F1", WithAlt(Key(0x70, 0x3B)), {0x00, 0x3B}, kOtherKey},
      {"Alt+gray Up arrow", WithAlt(Key(0x26, 0x48, true)), {0xE0, 0x48}, kOtherKey},
      {"Ctrl+Y", WithCtrl(Character('Y', 0x19, 0x15)), {0x19}, 0x19},
      {"AltGr+Q, @ on a German layout", WithAltGr(AtOnQ()), {'@'}, '@'},
      {"AltGr+7, { on a German layout", WithAltGr(BraceOn7()), {'{'}, '{'},
      {"AltGr+y, the letter itself where a layout gives it", WithAltGr(LetterY()), {'y'}, 'y'},
  };
  for (const Case& c : cases) {
    // Both functions get the same event, because neither result follows from the other: Alt+y has
    // two codes but is one key press, kOtherKey.
    EXPECT_EQ(CodesOf(c.event), c.codes) << c.what;
    EXPECT_EQ(KeyPressForEvent(c.event), c.press) << c.what;
  }
}

}  // namespace

}  // namespace pakmender
