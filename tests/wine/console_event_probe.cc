// Sends a console control event to a program at its key wait and reports
// the console's input mode before, during and after, for the end-to-end
// tests under Wine. The program runs on this console; its key wait shows as
// line input turned off.
//   console_event_probe.exe c|break PROGRAM [ARGUMENTS...]
// Prints one line: "mode before X, waiting Y, after Z, ended yes|no", or
// "cannot send the event (error N)" (and exits with 2) where the console
// does not deliver it.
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
  // To every process on the console: a Ctrl+Break for a group of its own
  // would need the program started with one.
  if (!GenerateConsoleCtrlEvent(event, 0)) {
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
