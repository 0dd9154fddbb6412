// The Windows entry: the wide command line, so that a map path in any
// language arrives intact. Each argument is handed on as WTF-8, which keeps
// every UTF-16 name exactly, an unpaired surrogate too (NTFS takes one in a
// file name, and UTF-8 has no form for it): the file is opened by the very
// units given (map_io_windows.cc), and shown with U+FFFD for such a
// surrogate (map_name_windows.cc).
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "cli/entry.h"
#include "text/wtf8.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) {
    const std::wstring_view wide(argv[i]);
    arguments.push_back(pakmender::EncodeWtf8(std::u16string(wide.begin(), wide.end())));
  }
  std::vector<const char*> pointers(arguments.size() + 1, nullptr);
  std::transform(arguments.begin(), arguments.end(), pointers.begin(),
                 [](const std::string& argument) { return argument.c_str(); });
  return pakmender::RunPakmender(argc, pointers.data());
}
