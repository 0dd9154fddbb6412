// The map file's texts: the map's name taken from its path, and a system's
// reason for a failed open as the program shows it.
#include "mapfile/map_name.h"

#include <gtest/gtest.h>

#include "mapfile/system_reason.h"

namespace pakmender {

namespace {

TEST(FileNameWithoutExtension, DropsTheLastExtensionOnly) {
  const struct {
    const char* file_name;
    const char* name;
  } cases[] = {
      {"de_x.bsp", "de_x"}, {"de.v2.bsp", "de.v2"},  // only the last extension goes
      {"de_x", "de_x"},                              // no extension
      {".bsp", ""},                                  // nothing before the dot
      {"de_x.", "de_x"},    {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FileNameWithoutExtension(c.file_name), c.name) << c.file_name;
}

// The names a path gives by its text alone. On Windows, where the name is
// that of the file opened, none of these files is there, and the name is
// that of the full path GetFullPathNameW makes.
TEST(MapName, TheFileNameOfThePathWithoutItsExtension) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"aim.bsp", "aim"},
      {"/srv/tf/maps/aim.bsp", "aim"},
      {"maps/de.v2.bsp", "de.v2"},
      {"aim", "aim"},
      {".bsp", ""},
#ifdef _WIN32
      {"C:\\maps\\aim.bsp", "aim"},
      {"maps\\aim.bsp", "aim"},
      {"C:aim.bsp", "aim"},  // drive-relative: in C's current folder
      {"C:sub\\aim.bsp", "aim"},
      {"\\\\?\\C:\\maps\\aim.bsp", "aim"},  // extended-length
      {"\\\\server\\share\\aim.bsp", "aim"},
      // As every Windows program opens them: trailing dots and blanks, and
      // a last "." as a folder, dropped.
      {"C:\\maps\\aim.bsp.", "aim"},
      {"C:\\maps\\aim.bsp. .", "aim"},
      {"C:\\maps\\aim.bsp\\.", "aim"},
      {"C:\\maps\\aim.bsp\\x\\..", "aim"},
#else
      // Only "/" separates folders: a backslash and a colon are part of a
      // POSIX file name, and so are trailing dots.
      {"C:\\maps\\aim.bsp", "C:\\maps\\aim"},
      {"C:aim.bsp", "C:aim"},
      {"/srv/C:x\\/aim.bsp", "aim"},
      {"aim.bsp.", "aim.bsp"},
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(MapName(c.path), c.name) << c.path;
}

// A system's text loses the full stop and the line end it ends in, and
// nothing else.
TEST(SystemReasonText, DropsTheClosingFullStopAndLineEnd) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"File name too long", "File name too long"},       // glibc's strerror
      {"The system cannot find the file specified.\r\n",  // FormatMessageW
       "The system cannot find the file specified"},
      {"Too many levels of symbolic links.\n", "Too many levels of symbolic links"},
      {"Ends in blanks. \r\n", "Ends in blanks"},
      {"Only one full stop goes..", "Only one full stop goes."},
      {"A full stop inside. Kept", "A full stop inside. Kept"},
      {".", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SystemReasonText(c.text), c.shown) << c.text;
}

}  // namespace

}  // namespace pakmender
