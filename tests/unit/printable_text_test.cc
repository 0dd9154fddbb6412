/*
 * Runs a table of stored names through PrintableText and expects each control byte, 0x7F included,
 * as \x and two upper-case hex digits.
 */
#include <gtest/gtest.h>

#include <string>

#include "console/console.h"

namespace pakmender {

namespace {

TEST(PrintableText, EscapesControlBytesOnly) {
  struct Case {
    std::string stored;
    std::string shown;
  };
  // The NUL case passes its length, 8, because a string built from the bare literal would stop at
  // "nul".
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
    EXPECT_EQ(PrintableText(c.stored.data(), c.stored.size()), c.shown);
  }
}

}  // namespace

}  // namespace pakmender
