// The path the Windows file table opens a map by, which the map's name and
// the tests take too.
#pragma once

#include <string>

namespace pakmender {

// The path through which the map at path (the command line's wide argument
// as WTF-8) is opened and found again: exactly the UTF-16 name it encodes,
// made full by GetFullPathNameW (the current folder, "/" as "\", "." and
// "..", as every Windows program resolves a name) and then put in its
// extended-length form, which neither MAX_PATH nor further parsing limits.
// A path already in that form is kept as it is. False when path is not
// WTF-8 or cannot be made full.
bool MapOpenPath(const char* path, std::wstring* open_path);

}  // namespace pakmender
