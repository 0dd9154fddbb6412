// Holds a file open without sharing while it runs a program, as a game or an
// editor holding a map would, for the end-to-end tests under Wine:
//   hold_open.exe FILE PROGRAM [ARGUMENTS...]
// or, with --lock, holds it open for reading with every share mode and
// locks its bytes from OFFSET to its end, as a program locking a part of a
// map would:
//   hold_open.exe --lock OFFSET FILE PROGRAM [ARGUMENTS...]
// The program inherits the console and the standard handles; its exit
// status is given back once the file is closed. Exits with 2 when the file
// cannot be opened or locked, 3 when the program cannot be started.
#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  const bool lock = argc > 1 && std::wstring(argv[1]) == L"--lock";
  const int file = lock ? 3 : 1;
  if (argc < file + 2) return 2;
  HANDLE held = INVALID_HANDLE_VALUE;
  if (lock) {
    held = CreateFileW(argv[file], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 2;
    const unsigned long long offset = std::wcstoull(argv[2], nullptr, 10);
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    if (!LockFileEx(held, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                    MAXDWORD, &at)) {
      CloseHandle(held);
      return 2;
    }
  } else {
    // No share mode: while it is open, no other program may open it at all.
    held = CreateFileW(argv[file], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 2;
  }
  std::wstring command_line;
  for (int i = file + 1; i < argc; ++i) {
    if (i > file + 1) command_line += L' ';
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
