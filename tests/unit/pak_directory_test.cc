#include "map/pak_directory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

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
      {"x.nav.bak", false},       // .nav is not the last extension
      {"x.navx", false},          // longer extension
      {"x.na", false},            // shorter extension
      {"dir.nav/readme", false},  // the dot belongs to a directory
      {"x.nav ", false},          // trailing blank
      {"", false},
      {".", false},
      {"x.n\xC1v", false},  // only ASCII letters fold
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

TEST(PrintableName, EscapesControlBytesOnly) {
  struct Case {
    std::string stored;
    std::string shown;
  };
  const Case cases[] = {
      {"maps/de_dust.nav", "maps/de_dust.nav"},
      {"a\x1b[31mred.nav", "a\\x1B[31mred.nav"},  // ESC
      {"bell\x07.nav", "bell\\x07.nav"},          // BEL
      {std::string("nul\0.nav", 8), "nul\\x00.nav"},
      {"del\x7f.nav", "del\\x7F.nav"},
      {"tab\tnl\n.nav", "tab\\x09nl\\x0A.nav"},
      {"back\\slash.nav", "back\\slash.nav"},  // backslashes as stored
      {"caf\xC3\xA9.nav", "caf\xC3\xA9.nav"},  // bytes of 0x80 and up as stored
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PrintableName(c.stored.data(), c.stored.size()), c.shown);
  }
}

}  // namespace
