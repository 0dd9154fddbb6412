// Runs a Windows program with a command line that may hold any UTF-16
// units, an unpaired surrogate too, which no command line from Linux can
// carry through Wine (it takes the UTF-8 bytes, and turns an ill-formed
// sequence into U+FFFD):
//   run_wide.exe PROGRAM ARGUMENT...
// where \uXXXX in an argument (four hex digits) stands for that unit. Each
// argument is quoted; the program inherits the console and the standard
// handles, and its exit status is given back.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

std::wstring Unescaped(const wchar_t* argument) {
  std::wstring units;
  for (const wchar_t* p = argument; *p != L'\0'; ++p) {
    if (p[0] == L'\\' && p[1] == L'u' && std::wcslen(p) >= 6) {
      units += static_cast<wchar_t>(std::wcstoul(std::wstring(p + 2, 4).c_str(), nullptr, 16));
      p += 5;
    } else {
      units += *p;
    }
  }
  return units;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  std::wstring command_line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line += L' ';
    command_line += L'"' + Unescaped(argv[i]) + L'"';
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return 3;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 4;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
