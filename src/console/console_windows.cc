// Console services on the Windows console: keys come from the console's own
// input (CONIN$) as input records, never from standard input. A console
// control handler puts the input mode of a key wait back before an event
// ends the program, and holds those events over a SignalHold; at a key
// wait, Ctrl+C and Ctrl+Break are key presses.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/console_control.h"
#include "console/console_keys.h"
#include "console/console_output.h"

namespace pakmender {

static_assert(kCtrlCEvent == CTRL_C_EVENT && kCtrlBreakEvent == CTRL_BREAK_EVENT &&
              kCloseEvent == CTRL_CLOSE_EVENT && kLogoffEvent == CTRL_LOGOFF_EVENT &&
              kShutdownEvent == CTRL_SHUTDOWN_EVENT);

namespace {

// The state of the current key wait: the console's input in key-reading
// mode, and the mode to put back.
int g_wait_depth = 0;
HANDLE g_wait_input = INVALID_HANDLE_VALUE;  // invalid when it could not be had
DWORD g_saved_mode = 0;
int g_hold_depth = 0;

// Set by the control handler to make the key wait's read look at the
// control state; null when it could not be made.
HANDLE g_reader_wake = nullptr;

// Run under the control state's lock, on either thread.
void GiveBackConsole() { SetConsoleMode(g_wait_input, g_saved_mode); }
void WakeReader() {
  if (g_reader_wake != nullptr) SetEvent(g_reader_wake);
}

ConsoleControl g_control(GiveBackConsole, WakeReader);

// Runs on a thread of its own, which the system starts for each event.
BOOL WINAPI HandleControlEvent(DWORD event) {
  // Given to a key wait as a key press: dealt with. Else the next handler,
  // the system's own, takes the event's default action.
  return g_control.OnEvent(event) ? TRUE : FALSE;
}

void InstallControlHandler() {
  static const bool installed = [] {
    // Before the handler, which may use it at once.
    g_reader_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return SetConsoleCtrlHandler(HandleControlEvent, TRUE) != FALSE;
  }();
  static_cast<void>(installed);
}

// An event that ends the program has come, and its default action is about
// to end it: nothing more may begin.
[[noreturn]] void AwaitTheEnd() {
  for (;;) Sleep(INFINITE);
}

// The console's input in key-reading mode, for the outermost key wait: no
// line editing, no echo, and Ctrl+C as the key code 3. False when there is
// no console input.
bool TakeConsole() {
  HANDLE input =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) return false;
  DWORD saved_mode = 0;
  if (!GetConsoleMode(input, &saved_mode)) {
    CloseHandle(input);
    return false;
  }
  g_saved_mode = saved_mode;
  g_wait_input = input;
  SetConsoleMode(input, saved_mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                                         ENABLE_PROCESSED_INPUT));
  return true;
}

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
  event.unit = static_cast<std::uint16_t>(record.uChar.UnicodeChar);
  event.ctrl = (record.dwControlKeyState & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
  event.alt = (record.dwControlKeyState & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
  return event;
}

// The prompt on the console's own screen (CONOUT$), when there is one.
void ShowPrompt(const char* prompt) {
  HANDLE screen =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (screen == INVALID_HANDLE_VALUE) return;
  WriteToConsole(screen, prompt);
  CloseHandle(screen);
}

// Waits until the console's input holds an event, or the control handler
// wakes the read. False when the console input cannot be waited for.
bool AwaitInputOrWake() {
  if (g_reader_wake == nullptr) {
    return WaitForSingleObject(g_wait_input, INFINITE) == WAIT_OBJECT_0;
  }
  const HANDLE handles[] = {g_wait_input, g_reader_wake};
  const DWORD woken = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
  return woken == WAIT_OBJECT_0 || woken == WAIT_OBJECT_0 + 1;
}

}  // namespace

void WriteOutMessage(const std::string& text) {
  HANDLE console = ConsoleOutput();
  if (console != nullptr) {
    WriteToConsole(console, text);
    return;
  }
  // A file or a pipe: standard output in text mode, so each line feed
  // arrives as CR LF; written out at once.
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (std::fflush(stdout) != 0) std::clearerr(stdout);
}

// The prompt goes to the console at once where standard output is not it:
// a pipe's fill cannot be seen from its writing end.
KeyWait::KeyWait(const char* prompt) {
  if (g_wait_depth++ == 0) {
    InstallControlHandler();
    if (!g_control.BeginKeyWait(TakeConsole)) AwaitTheEnd();
  }
  // Standard output is not the console (a file or a pipe), and already
  // written out: each message is as it is printed.
  if (prompt != nullptr && g_wait_input != INVALID_HANDLE_VALUE && ConsoleOutput() == nullptr) {
    ShowPrompt(prompt);
  }
}

KeyWait::~KeyWait() {
  if (--g_wait_depth > 0) return;
  g_control.EndKeyWait();
  if (g_wait_input == INVALID_HANDLE_VALUE) return;
  CloseHandle(g_wait_input);
  g_wait_input = INVALID_HANDLE_VALUE;
}

// Reads key events until one is a key press; a Ctrl+C or Ctrl+Break event
// that comes meanwhile is the key press Ctrl+C.
int ReadKeyPress() {
  KeyWait wait;
  if (g_wait_input == INVALID_HANDLE_VALUE) return -1;
  for (;;) {
    if (g_control.TakeKeyboardEvent()) return kCtrlCKey;
    if (!AwaitInputOrWake()) return -1;
    DWORD pending = 0;
    // Woken by the handler, or by input that holds no event after all.
    if (!GetNumberOfConsoleInputEvents(g_wait_input, &pending)) return -1;
    if (pending == 0) continue;
    INPUT_RECORD record;
    DWORD count = 0;
    if (!ReadConsoleInputW(g_wait_input, &record, 1, &count) || count != 1) return -1;
    if (record.EventType != KEY_EVENT) continue;
    const int press = KeyPressForEvent(ToKeyEvent(record.Event.KeyEvent));
    if (press != kNoKeyPress) return press;
  }
}

bool KeyPressIsWaiting() {
  if (g_wait_input == INVALID_HANDLE_VALUE) return false;
  DWORD pending = 0;
  if (!GetNumberOfConsoleInputEvents(g_wait_input, &pending) || pending == 0) return false;
  std::vector<INPUT_RECORD> records(pending);
  DWORD count = 0;
  if (!PeekConsoleInputW(g_wait_input, records.data(), pending, &count)) return false;
  for (DWORD i = 0; i < count && i < pending; ++i) {
    if (records[i].EventType == KEY_EVENT &&
        KeyPressForEvent(ToKeyEvent(records[i].Event.KeyEvent)) != kNoKeyPress) {
      return true;
    }
  }
  return false;
}

SignalHold::SignalHold() {
  if (g_hold_depth++ > 0) return;
  InstallControlHandler();
  if (!g_control.BeginHold()) AwaitTheEnd();
}

SignalHold::~SignalHold() {
  if (--g_hold_depth > 0) return;
  g_control.EndHold();
}

}  // namespace pakmender
