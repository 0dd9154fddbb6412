// Holds a file open without sharing while it runs a program, as a game or an
// editor holding a map would, for the end-to-end tests under Wine:
//   hold_open.exe FILE PROGRAM [ARGUMENTS...]
// The program inherits the console and the standard handles; its exit
// status is given back once the file is closed. Exits with 2 when the file
// cannot be opened, 3 when the program cannot be started.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  // No share mode: while it is open, no other program may open it at all.
  const HANDLE held = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 2;
  std::wstring command_line;
  for (int i = 2; i < argc; ++i) {
    if (i > 2) command_line += L' ';
    command_line += L'"';
    command_line += argv[i];
    command_line += L'"';
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    CloseHandle(held);
    return 3;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 4;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(held);
  return static_cast<int>(status);
}
