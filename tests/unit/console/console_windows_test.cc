// The Windows console's ReadKeyPress against input records written into the
// console's own input queue. Needs a console: the test runs on a
// pseudo-terminal, where Wine provides one.
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "console/console.h"

namespace pakmender {

namespace {

INPUT_RECORD KeyRecord(bool down, WORD virtual_key, WORD scan_code, wchar_t character,
                       DWORD state = 0) {
  INPUT_RECORD record = {};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.wVirtualKeyCode = virtual_key;
  record.Event.KeyEvent.wVirtualScanCode = scan_code;
  record.Event.KeyEvent.uChar.UnicodeChar = character;
  record.Event.KeyEvent.dwControlKeyState = state;
  return record;
}

class ConsoleInput : public ::testing::Test {
 protected:
  void SetUp() override {
    input_ = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (input_ == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no console here";
    FlushConsoleInputBuffer(input_);
    GetConsoleMode(input_, &mode_before_);
  }
  void TearDown() override {
    if (input_ == INVALID_HANDLE_VALUE) return;
    SetConsoleMode(input_, mode_before_);
    CloseHandle(input_);
  }
  void Write(const INPUT_RECORD* records, DWORD count) {
    DWORD written = 0;
    ASSERT_TRUE(WriteConsoleInputW(input_, records, count, &written));
    ASSERT_EQ(written, count);
  }
  DWORD Mode() {
    DWORD mode = 0;
    GetConsoleMode(input_, &mode);
    return mode;
  }

  HANDLE input_ = INVALID_HANDLE_VALUE;
  DWORD mode_before_ = 0;
};

TEST_F(ConsoleInput, CtrlCArrivesAsCode3AndTheModeIsRestored) {
  // With processed input on, the console would turn a queued Ctrl+C into a
  // Ctrl+C event at once and end the process: a Ctrl+C typed during a key
  // wait is queued while ReadKeyPress has processed input off, so the test queues
  // it in that mode too.
  const DWORD waiting_mode = mode_before_ & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT);
  ASSERT_TRUE(SetConsoleMode(input_, waiting_mode));
  const INPUT_RECORD records[] = {
      KeyRecord(true, VK_CONTROL, 0x1D, 0, LEFT_CTRL_PRESSED),
      KeyRecord(true, 'C', 0x2E, 3, LEFT_CTRL_PRESSED),
      KeyRecord(false, 'C', 0x2E, 3, LEFT_CTRL_PRESSED),
      KeyRecord(false, VK_CONTROL, 0x1D, 0),
  };
  Write(records, 4);
  EXPECT_EQ(ReadKeyPress(), 3);
  EXPECT_EQ(Mode(), waiting_mode);
}

// A Ctrl+C key record, as the console queues one with processed input off,
// answers the question no, after an ignored key too.
TEST_F(ConsoleInput, ACtrlCKeyRecordAnswersTheQuestionNo) {
  const DWORD waiting_mode = mode_before_ & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT);
  ASSERT_TRUE(SetConsoleMode(input_, waiting_mode));
  const INPUT_RECORD ctrl_c[] = {
      KeyRecord(true, VK_CONTROL, 0x1D, 0, LEFT_CTRL_PRESSED),
      KeyRecord(true, 'C', 0x2E, 3, LEFT_CTRL_PRESSED),
      KeyRecord(false, 'C', 0x2E, 3, LEFT_CTRL_PRESSED),
      KeyRecord(false, VK_CONTROL, 0x1D, 0),
  };
  Write(ctrl_c, 4);
  EXPECT_EQ(ReadKeyPress(), kCtrlCKey);
  const INPUT_RECORD digit = KeyRecord(true, '5', 0x06, L'5');
  Write(&digit, 1);
  Write(ctrl_c, 4);
  // Then a y, which no right reading reaches.
  const INPUT_RECORD yes = KeyRecord(true, 'Y', 0x15, L'y');
  Write(&yes, 1);
  EXPECT_FALSE(AskYesNo("(Y/N)\n"));
  FlushConsoleInputBuffer(input_);
  EXPECT_EQ(Mode(), waiting_mode);
}

TEST_F(ConsoleInput, ReleasesModifiersAndOtherEventsAreSkipped) {
  INPUT_RECORD focus = {};
  focus.EventType = FOCUS_EVENT;
  focus.Event.FocusEvent.bSetFocus = TRUE;
  const INPUT_RECORD records[] = {
      focus,
      KeyRecord(true, VK_SHIFT, 0x2A, 0, SHIFT_PRESSED),
      KeyRecord(true, 'Y', 0x15, L'Y', SHIFT_PRESSED),
      KeyRecord(false, 'Y', 0x15, L'Y', SHIFT_PRESSED),
      KeyRecord(false, VK_SHIFT, 0x2A, 0),
  };
  Write(records, 5);
  EXPECT_EQ(ReadKeyPress(), 'Y');
}

TEST_F(ConsoleInput, AnArrowIsOneKeyPressAndAskYesNoIgnoresIt) {
  // Up arrow (whose second code for _getch, 0x48, is that of 'H'), a digit,
  // then n.
  const INPUT_RECORD records[] = {
      KeyRecord(true, VK_UP, 0x48, 0, ENHANCED_KEY),
      KeyRecord(false, VK_UP, 0x48, 0, ENHANCED_KEY),
      KeyRecord(true, '5', 0x06, L'5'),
      KeyRecord(true, 'N', 0x31, L'n'),
  };
  Write(records, 3);
  EXPECT_EQ(ReadKeyPress(), kOtherKey);
  EXPECT_EQ(ReadKeyPress(), '5');
  Write(records, 4);
  EXPECT_FALSE(AskYesNo("(Y/N)\n"));
  EXPECT_EQ(Mode(), mode_before_);
}

// The characters of the double-byte code pages whose second byte is y, Y, n
// or N: the question takes each for one ignored key, whatever the console's
// input code page, and the next y or n answers.
TEST_F(ConsoleInput, ADoubleByteCharacterIsNoAnswerOnItsCodePage) {
  struct Case {
    const char* what;
    UINT code_page;
    std::vector<wchar_t> characters;  // with their bytes, as _getch gives them
  };
  const Case cases[] = {
      {"Japanese: katakana ZU, 83 59, and full-width Z, 82 79", 932, {L'\x30BA', L'\xFF3A'}},
      {"Traditional Chinese: hao, A6 6E", 950, {L'\x597D'}},
      {"Simplified Chinese: B0 79", 936, {L'\x7694'}},
      {"Korean: 81 4E", 949, {L'\xAC22'}},
  };
  const UINT code_page_before = GetConsoleCP();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!SetConsoleCP(c.code_page)) {
      ADD_FAILURE() << "the console takes no code page " << c.code_page;
      continue;
    }
    std::vector<INPUT_RECORD> typed;
    for (const wchar_t character : c.characters) {
      typed.push_back(KeyRecord(true, 0xE5, 0, character));
      typed.push_back(KeyRecord(false, 0xE5, 0, character));
    }
    Write(typed.data(), static_cast<DWORD>(typed.size()));
    // One key press for each character, whatever its bytes.
    std::vector<int> presses;
    for (std::size_t i = 0; i < c.characters.size(); ++i) presses.push_back(ReadKeyPress());
    EXPECT_EQ(presses, std::vector<int>(c.characters.size(), kOtherKey));
    for (const wchar_t answer : {L'n', L'y'}) {
      std::vector<INPUT_RECORD> keys = typed;
      keys.push_back(KeyRecord(true, static_cast<WORD>(answer - L'a' + 'A'), 0, answer));
      Write(keys.data(), static_cast<DWORD>(keys.size()));
      EXPECT_EQ(AskYesNo("(Y/N)\n"), answer == L'y');
    }
  }
  SetConsoleCP(code_page_before);
  EXPECT_EQ(Mode(), mode_before_);
}

// Alt+Y, as the console reports it, is no yes: it is a key press of its own
// (for _getch the lead code 0 and the scan code), and the question ignores
// it. AltGr (Ctrl and Alt)
// keeps its character. Each step's keys end in one that no right reading
// reaches, so that a wrong one fails rather than waits; the step's leftover
// keys are then dropped.
TEST_F(ConsoleInput, AltWithALetterIsNoAnswerButAltGrKeepsItsCharacter) {
  const INPUT_RECORD end_q = KeyRecord(true, 'Q', 0x10, L'q');
  const INPUT_RECORD alt_y[] = {
      KeyRecord(true, VK_MENU, 0x38, 0, LEFT_ALT_PRESSED),
      KeyRecord(true, 'Y', 0x15, L'y', LEFT_ALT_PRESSED),
      KeyRecord(false, 'Y', 0x15, L'y', LEFT_ALT_PRESSED),
      KeyRecord(false, VK_MENU, 0x38, 0),
      end_q,
  };
  Write(alt_y, 5);
  EXPECT_EQ(ReadKeyPress(), kOtherKey);
  EXPECT_EQ(ReadKeyPress(), 'q');
  FlushConsoleInputBuffer(input_);
  const INPUT_RECORD question[] = {
      alt_y[1],
      KeyRecord(true, 'Y', 0x15, L'y', RIGHT_ALT_PRESSED),
      KeyRecord(true, 'N', 0x31, L'n'),
  };
  Write(question, 3);
  EXPECT_FALSE(AskYesNo("(Y/N)\n"));
  FlushConsoleInputBuffer(input_);
  const DWORD alt_gr = LEFT_CTRL_PRESSED | RIGHT_ALT_PRESSED;
  const INPUT_RECORD alt_gr_keys[] = {
      KeyRecord(true, 'Q', 0x10, L'@', alt_gr),
      end_q,
      KeyRecord(true, 'Y', 0x15, L'y', alt_gr),
      KeyRecord(true, 'N', 0x31, L'n'),
  };
  Write(alt_gr_keys, 4);
  EXPECT_EQ(ReadKeyPress(), '@');
  EXPECT_EQ(ReadKeyPress(), 'q');
  EXPECT_TRUE(AskYesNo("(Y/N)\n"));
  FlushConsoleInputBuffer(input_);
  EXPECT_EQ(Mode(), mode_before_);
}

// Only a key-down that is a key press counts as a key waiting: a release, a
// modifier alone or a focus event does not.
TEST_F(ConsoleInput, AKeyPressIsWaitingOnlyForAKeyDown) {
  KeyWait wait;
  EXPECT_FALSE(KeyPressIsWaiting());
  const INPUT_RECORD releases[] = {
      KeyRecord(false, 'Y', 0x15, L'y'),
      KeyRecord(true, VK_SHIFT, 0x2A, 0, SHIFT_PRESSED),
  };
  Write(releases, 2);
  EXPECT_FALSE(KeyPressIsWaiting());
  const INPUT_RECORD enter = KeyRecord(true, VK_RETURN, 0x1C, L'\r');
  Write(&enter, 1);
  EXPECT_TRUE(KeyPressIsWaiting());
  EXPECT_EQ(ReadKeyPress(), '\r');
  EXPECT_FALSE(KeyPressIsWaiting());
}

// The Enter key's key-down after the answer is part of it: the closing wait
// skips it and ends at the next key. With no question before it, the
// closing wait ends at an Enter. Each step ends in a q that the wait must
// leave.
TEST_F(ConsoleInput, TheClosingWaitSkipsTheAnswersEnter) {
  const INPUT_RECORD q = KeyRecord(true, 'Q', 0x10, L'q');
  const INPUT_RECORD enter[] = {
      KeyRecord(true, VK_RETURN, 0x1C, L'\r'),
      KeyRecord(false, VK_RETURN, 0x1C, L'\r'),
  };
  struct Case {
    const char* what;
    wchar_t answer;
    bool yes;
  };
  const Case cases[] = {{"y", L'y', true}, {"n", L'n', false}, {"N", L'N', false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WORD virtual_key = static_cast<WORD>(c.answer == L'y' ? 'Y' : 'N');
    const INPUT_RECORD records[] = {
        KeyRecord(true, virtual_key, 0x15, c.answer),
        KeyRecord(false, virtual_key, 0x15, c.answer),
        enter[0],
        enter[1],
        KeyRecord(true, 'X', 0x2D, L'x'),
        q,
    };
    Write(records, 6);
    EXPECT_EQ(AskYesNo("(Y/N)\n"), c.yes);
    WaitForKey("Press a key to exit\n");
    EXPECT_EQ(ReadKeyPress(), 'q');
  }
  // A closing wait with no question before it: the last one took its key.
  Write(enter, 2);
  Write(&q, 1);
  WaitForKey("Press a key to exit\n");
  EXPECT_EQ(ReadKeyPress(), 'q');
  EXPECT_EQ(Mode(), mode_before_);
}

TEST_F(ConsoleInput, OneWaitHoldsTheModeAcrossItsReads) {
  const INPUT_RECORD records[] = {
      KeyRecord(true, '5', 0x06, L'5'),
      KeyRecord(true, 'Y', 0x15, L'y'),
  };
  Write(records, 2);
  {
    KeyWait wait;
    const DWORD waiting_mode = Mode();
    EXPECT_EQ(waiting_mode & static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                                ENABLE_PROCESSED_INPUT),
              0u);
    EXPECT_EQ(ReadKeyPress(), '5');
    EXPECT_EQ(Mode(), waiting_mode);
    EXPECT_EQ(ReadKeyPress(), 'y');
    EXPECT_EQ(Mode(), waiting_mode);
  }
  EXPECT_EQ(Mode(), mode_before_);
}

}  // namespace

}  // namespace pakmender
