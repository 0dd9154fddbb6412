#include "map/pak_directory.h"

#include <gtest/gtest.h>

#include <cstring>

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

}  // namespace
