// Sends Ctrl+C or Ctrl+Break to a program at its first key wait and reports
// the console's input mode before, during and after, for the end-to-end
// tests under Wine. The program runs on this console; its key wait shows as
// line input turned off. c and break send the console control event; key
// writes a Ctrl+C key press into the console's input with WriteConsoleInputW,
// as the console queues one while processed input is off.
//   console_event_probe.exe c|break|key PROGRAM [ARGUMENTS...]
// Once the program has ended, prints one line: "mode before X, waiting Y,
// after Z, ended yes|no", or "cannot send the event (error N)" (and exits
// with 2) where the console does not deliver it. Keys typed on the console
// meanwhile reach the program.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// This process shares the console, so the event comes here too.
BOOL WINAPI IgnoreEvent(DWORD) { return TRUE; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const bool key_press = std::wcscmp(argv[1], L"key") == 0;
  const DWORD event = std::wcscmp(argv[1], L"break") == 0 ? CTRL_BREAK_EVENT : CTRL_C_EVENT;
  SetConsoleCtrlHandler(IgnoreEvent, TRUE);
  HANDLE input =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD before = 0;
  if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &before)) return 2;

  std::wstring command_line;
  for (int i = 2; i < argc; ++i) {
    if (i > 2) command_line += L' ';
    command_line += L'"';
    command_line += argv[i];
    command_line += L'"';
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION program = {};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &program)) {
    std::printf("cannot start the program (error %lu)\n", GetLastError());
    return 2;
  }
  DWORD waiting = before;
  while ((waiting & ENABLE_LINE_INPUT) != 0 &&
         WaitForSingleObject(program.hProcess, 10) == WAIT_TIMEOUT) {
    GetConsoleMode(input, &waiting);
  }
  if (key_press) {
    // Ctrl+C pressed and released, with the Ctrl key held.
    INPUT_RECORD records[2] = {};
    for (int i = 0; i < 2; ++i) {
      records[i].EventType = KEY_EVENT;
      KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
      key.bKeyDown = i == 0 ? TRUE : FALSE;
      key.wRepeatCount = 1;
      key.wVirtualKeyCode = 'C';
      key.wVirtualScanCode = 0x2E;
      key.uChar.UnicodeChar = 3;
      key.dwControlKeyState = LEFT_CTRL_PRESSED;
    }
    DWORD written = 0;
    if (!WriteConsoleInputW(input, records, 2, &written) || written != 2) {
      std::printf("cannot send the event (error %lu)\n", GetLastError());
      TerminateProcess(program.hProcess, 1);
      return 2;
    }
  } else if (!GenerateConsoleCtrlEvent(event, 0)) {
    // To every process on the console: a Ctrl+Break for a group of its own
    // would need the program started with one.
    std::printf("cannot send the event (error %lu)\n", GetLastError());
    TerminateProcess(program.hProcess, 1);
    return 2;
  }
  const bool ended = WaitForSingleObject(program.hProcess, INFINITE) == WAIT_OBJECT_0;
  DWORD after = 0;
  GetConsoleMode(input, &after);
  std::printf("\nmode before %lX, waiting %lX, after %lX, ended %s\n", before, waiting, after,
              ended ? "yes" : "no");
  return 0;
}
