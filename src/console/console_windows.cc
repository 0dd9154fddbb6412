// Console services on the Windows console: keys come from the console's own
// input (CONIN$) as input records, never from standard input.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "console/console.h"
#include "console/console_keys.h"

namespace pakmender {

namespace {

// The second code of a special key, handed out by the next ReadKey without
// a wait; -1 when there is none.
int g_pending_code = -1;

// The state of the current key wait: the console's input in key-reading
// mode, and the mode to put back.
int g_wait_depth = 0;
HANDLE g_wait_input = INVALID_HANDLE_VALUE;  // invalid when it could not be had
DWORD g_saved_mode = 0;

// The console output handle when standard output is a console, else null.
HANDLE ConsoleOutput() {
  static const HANDLE console = [] {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    return output != INVALID_HANDLE_VALUE && output != nullptr && GetConsoleMode(output, &mode)
               ? output
               : nullptr;
  }();
  return console;
}

// Messages are UTF-8 (paths come from the wide command line as UTF-8): on a
// console they are written as UTF-16 so that any path shows legibly.
void WriteToConsole(HANDLE console, const std::string& text) {
  const int wide_length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (wide_length <= 0) return;
  std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                      wide_length);
  DWORD written = 0;
  WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

ConsoleKeyEvent ToKeyEvent(const KEY_EVENT_RECORD& record) {
  ConsoleKeyEvent event = {};
  event.key_down = record.bKeyDown != FALSE;
  event.virtual_key = record.wVirtualKeyCode;
  event.scan_code = record.wVirtualScanCode;
  event.enhanced = (record.dwControlKeyState & ENHANCED_KEY) != 0;
  const wchar_t character = record.uChar.UnicodeChar;
  if (character != L'\0') {
    // The character in the console's input code page, as _getch gives it.
    // (No used-default flag: WideCharToMultiByte fails when asked for one
    // with the UTF-8 code page.) A character of more than two bytes, which
    // only UTF-8 gives, counts by its first byte: it is never an answer.
    char bytes[8];
    const int length = WideCharToMultiByte(GetConsoleCP(), 0, &character, 1, bytes, sizeof bytes,
                                           nullptr, nullptr);
    if (length >= 1) {
      event.character_length = static_cast<std::uint8_t>(length == 2 ? 2 : 1);
      event.character[0] = static_cast<std::uint8_t>(bytes[0]);
      event.character[1] = static_cast<std::uint8_t>(length == 2 ? bytes[1] : 0);
    } else if (character < 0x100) {
      event.character_length = 1;
      event.character[0] = static_cast<std::uint8_t>(character);
    }
  }
  return event;
}

}  // namespace

void Print(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  HANDLE console = ConsoleOutput();
  if (console == nullptr) {
    // A file or a pipe: standard output in text mode, buffered, so each line
    // feed arrives as CR LF.
    std::vfprintf(stdout, format, arguments);
    va_end(arguments);
    return;
  }
  va_list copy;
  va_copy(copy, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length > 0) {
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, arguments);
    text.resize(static_cast<std::size_t>(length));
    WriteToConsole(console, text);
  }
  va_end(arguments);
}

KeyWait::KeyWait() {
  if (g_wait_depth++ > 0) return;
  HANDLE input =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) return;
  DWORD saved_mode = 0;
  if (!GetConsoleMode(input, &saved_mode)) {
    CloseHandle(input);
    return;
  }
  // No line editing, no echo, and Ctrl+C as the key code 3.
  SetConsoleMode(input, saved_mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                                         ENABLE_PROCESSED_INPUT));
  g_saved_mode = saved_mode;
  g_wait_input = input;
}

KeyWait::~KeyWait() {
  if (--g_wait_depth > 0 || g_wait_input == INVALID_HANDLE_VALUE) return;
  SetConsoleMode(g_wait_input, g_saved_mode);
  CloseHandle(g_wait_input);
  g_wait_input = INVALID_HANDLE_VALUE;
}

int ReadKey() {
  // What was printed to a file or a pipe is written out before the wait.
  std::fflush(stdout);
  if (g_pending_code >= 0) {
    const int code = g_pending_code;
    g_pending_code = -1;
    return code;
  }
  KeyWait wait;
  if (g_wait_input == INVALID_HANDLE_VALUE) return -1;
  for (;;) {
    INPUT_RECORD record;
    DWORD count = 0;
    if (!ReadConsoleInputW(g_wait_input, &record, 1, &count) || count != 1) return -1;
    if (record.EventType != KEY_EVENT) continue;
    const KeyCodes codes = KeyCodesForEvent(ToKeyEvent(record.Event.KeyEvent));
    if (codes.count == 0) continue;
    if (codes.count == 2) g_pending_code = codes.codes[1];
    return codes.codes[0];
  }
}

}  // namespace pakmender
