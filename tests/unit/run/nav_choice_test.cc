#include "run/nav_choice.h"

#include <gtest/gtest.h>

#include <cstring>

#include "mapfile/map_name.h"

namespace pakmender {

namespace {

TEST(HasNavExtension, MatchesOnlyANavExtensionInAnyCase) {
  struct Case {
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"maps/x.nav", true},
      {"maps/x.NAV", true},  // upper case
      {"a.Nav", true},       // mixed case
      {".nav", true},        // nothing before the dot
      {"maps/de_dust.nav", true},
      {"nav", false},             // no dot at all
      {"maps/xnav", false},       // no dot before the extension
      {"x.nav.bak", false},       // .nav is not the last extension
      {"x.navx", false},          // longer extension
      {"x.na", false},            // shorter extension
      {"dir.nav/readme", false},  // the dot belongs to a directory
      {"x.nav ", false},          // trailing blank
      {"", false},
      {".", false},
      {"x.n\xC1v", false},  // only ASCII letters fold
      {"x.xav", false},     // each of the three letters counts
      {"x.nxv", false},
      {"x.nax", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasNavExtension(c.name, std::strlen(c.name)), c.matches) << c.name;
  }
}

TEST(HasNavExtension, LooksAtEveryStoredByte) {
  // A NUL inside a stored name does not end it.
  const char name[] = "x.nav\0.txt";
  EXPECT_FALSE(HasNavExtension(name, sizeof name - 1));
  const char other[] = "x.txt\0.nav";
  EXPECT_TRUE(HasNavExtension(other, sizeof other - 1));
}

TEST(IsNavNamedAfterMap, TheNavTheGameLoads) {
  struct Case {
    const char* name;
    const char* map_path;
    bool matches;
  };
  const Case cases[] = {
      {"maps/aim.nav", "aim.bsp", true},
      {"MAPS\\AIM.NAV", "aim.bsp", true},       // case and separator fold
      {"MAPS/ZONE_Z.NAV", "zone_z.bsp", true},  // Z and z, the last letters, fold too
      {"maps/zone_z.nav", "ZONE_Z.bsp", true},
      {"maps/aim.nav", "/srv/tf/maps/aim.bsp", true},
      {"maps/aim.nav", "aim", true},          // no extension
      {"maps/de.v2.nav", "de.v2.bsp", true},  // only the last extension goes
      {"maps/.nav", ".bsp", true},
      {"maps/aim_old.nav", "aim.bsp", false},
      {"maps/aim.nav", "aim_pak.bsp", false},  // a map renamed after packing
      {"aim.nav", "aim.bsp", false},           // not under maps/
      {"maps/sub/aim.nav", "aim.bsp", false},
      {"maps/aim.nav.bak", "aim.bsp", false},
      {"maps/aim.na", "aim.bsp", false},
      {"xmaps/aim.nav", "aim.bsp", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsNavNamedAfterMap(c.name, std::strlen(c.name), MapName(c.map_path)), c.matches)
        << c.name << " for " << c.map_path;
  }
}

TEST(IsNavNamedAfterMap, ThePlatformsFolderSeparators) {
  struct Case {
    const char* name;
    const char* map_path;
    bool matches;
  };
  const Case cases[] = {
#ifdef _WIN32
      {"maps/aim.nav", "C:\\maps\\aim.bsp", true},
      {"maps/aim.nav", "maps\\aim.bsp", true},
      {"maps/aim.nav", "C:aim.bsp", true},  // drive-relative: in C's current folder
      {"maps/aim.nav", "z:aim.bsp", true},
      {"maps/aim.nav", "C:sub\\aim.bsp", true},
      {"maps/aim.nav", "\\\\?\\C:\\maps\\aim.bsp", true},  // extended-length
      {"maps/aim.nav", "\\\\server\\share\\aim.bsp", true},
      {"maps/C:aim.nav", "C:aim.bsp", false},  // the drive is no part of the name
#else
      // Only "/" separates folders: a backslash and a colon are part of a
      // POSIX file name (and the backslash in the name looked for folds
      // like one in an entry's name).
      {"maps/aim.nav", "C:\\maps\\aim.bsp", false},
      {"maps/C:/maps/aim.nav", "C:\\maps\\aim.bsp", true},
      {"maps/aim.nav", "maps\\aim.bsp", false},
      {"maps/maps/aim.nav", "maps\\aim.bsp", true},
      {"maps/aim.nav", "C:aim.bsp", false},
      {"maps/C:aim.nav", "C:aim.bsp", true},
      {"maps/aim.nav", "/srv/C:x\\/aim.bsp", true},  // after the last "/"
#endif
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsNavNamedAfterMap(c.name, std::strlen(c.name), MapName(c.map_path)), c.matches)
        << c.name << " for " << c.map_path;
  }
}

}  // namespace

}  // namespace pakmender
