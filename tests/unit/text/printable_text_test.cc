#include "text/printable_text.h"

#include <gtest/gtest.h>

#include <string>

namespace pakmender {

namespace {

TEST(PrintableText, EscapesControlBytesOnly) {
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
    EXPECT_EQ(PrintableText(c.stored.data(), c.stored.size()), c.shown);
  }
}

TEST(PrintableText, KeepsValidUtf8AndEscapesC1AndInvalidBytes) {
  struct Case {
    std::string stored;
    std::string shown;
  };
  const Case cases[] = {
      // Valid UTF-8 as stored, at each length and at the edges of each range.
      {"\xC2\xA0\xDF\xBF", "\xC2\xA0\xDF\xBF"},                  // U+00A0, U+07FF
      {"\xE0\xA0\x80\xEF\xBF\xBD", "\xE0\xA0\x80\xEF\xBF\xBD"},  // U+0800, U+FFFD
      {"\xED\x9F\xBF\xEE\x80\x80", "\xED\x9F\xBF\xEE\x80\x80"},  // U+D7FF, U+E000
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
       "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},         // U+10000, U+10FFFF
      {"\xE3\x83\x9E\xE3\x83\x83\xE3\x83\x97.nav",  // Japanese
       "\xE3\x83\x9E\xE3\x83\x83\xE3\x83\x97.nav"},
      // C1 controls: each byte escaped.
      {"a\xC2\x9BH.nav", "a\\xC2\\x9BH.nav"},        // CSI, then H: the cursor moved home
      {"\xC2\x80\xC2\x9F", "\\xC2\\x80\\xC2\\x9F"},  // U+0080, U+009F
      {"\xC2\x85", "\\xC2\\x85"},                    // NEL
      // Bytes that are no part of valid UTF-8, each escaped, the next byte
      // looked at afresh.
      {"a\x9B[2J", "a\\x9B[2J"},                            // a lone CSI byte (Latin-1's C1)
      {"\x80\xBF", "\\x80\\xBF"},                           // stray continuation bytes
      {"\xC0\xAF\xC1\xBF", "\\xC0\\xAF\\xC1\\xBF"},         // overlong two-byte forms
      {"\xE0\x9F\xBF", "\\xE0\\x9F\\xBF"},                  // overlong three-byte form
      {"\xF0\x8F\xBF\xBF", "\\xF0\\x8F\\xBF\\xBF"},         // overlong four-byte form
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                  // a high surrogate
      {"\xED\xBF\xBF", "\\xED\\xBF\\xBF"},                  // a low surrogate
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},         // U+110000
      {"\xF5\x80\x80\x80", "\\xF5\\x80\\x80\\x80"},         // a lead byte above U+10FFFF
      {"\xFE\xFF", "\\xFE\\xFF"},                           // bytes UTF-8 never has
      {"\xE2\x82Z", "\\xE2\\x82Z"},                         // cut short before a letter
      {"\xF0\x9F\x98", "\\xF0\\x9F\\x98"},                  // cut short at the end
      {"\xE2\x82\xC3\xA9", "\\xE2\\x82\xC3\xA9"},           // cut short before a character
      {"\xC2\xC2\x9B\xC2\xA9", "\\xC2\\xC2\\x9B\xC2\xA9"},  // a lead byte, CSI, then (c)
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PrintableText(c.stored.data(), c.stored.size()), c.shown) << c.shown;
  }
}

TEST(PrintableWtf8Text, ShowsEachSurrogateAsTheReplacementCharacter) {
  struct Case {
    std::string stored;
    std::string shown;
  };
  const Case cases[] = {
      {"a\xED\xA0\x80z.bsp", "a\xEF\xBF\xBDz.bsp"},              // an unpaired high surrogate
      {"a\xED\xBF\xBFz.bsp", "a\xEF\xBF\xBDz.bsp"},              // an unpaired low surrogate
      {"\xED\xB0\x80\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // low, then high
      {"\xF0\x9F\x98\x80.bsp", "\xF0\x9F\x98\x80.bsp"},          // a pair, in its own form
      // Everything else as PrintableText shows it.
      {"a\xC2\x9BH.bsp", "a\\xC2\\x9BH.bsp"},
      {"a\x1B[2J.bsp", "a\\x1B[2J.bsp"},
      {"a\x9B.bsp", "a\\x9B.bsp"},
      {"caf\xC3\xA9.bsp", "caf\xC3\xA9.bsp"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PrintableWtf8Text(c.stored.data(), c.stored.size()), c.shown) << c.shown;
  }
}

}  // namespace

}  // namespace pakmender
