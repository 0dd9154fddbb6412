// The map's name, which names the nav the game loads for it, and its path
// as the console shows it.
#pragma once

#include <string>
#include <string_view>

namespace pakmender {

// A map path as the console may show it: PrintableText of its bytes, except
// that on Windows each unpaired UTF-16 surrogate of the name is shown as
// U+FFFD.
std::string PrintablePath(const char* path);

// The map's name, which names the nav the game loads for it: the file name
// of the map at path without its last extension ("de_x" for
// "maps/de_x.bsp"). On POSIX the file name follows the last "/" ("\" and
// ":" are part of a name). On Windows it is the name of the file that path
// opens: the last part of its full path (GetFullPathNameW drops trailing
// dots and blanks, "." and "..", a drive-relative "C:" and either slash)
// with a short 8.3 name made long (GetLongPathNameW, which keeps a link's
// own name); as WTF-8.
std::string MapName(const char* path);

// For the platforms' MapName: the file name without its last extension,
// from its last "." on ("de.v2" for "de.v2.bsp", "" for ".bsp").
std::string FileNameWithoutExtension(std::string_view file_name);

}  // namespace pakmender
