#include "text/wtf8.h"

#include <gtest/gtest.h>

#include <string>

namespace pakmender {

namespace {

TEST(Wtf8, EncodesEveryUnitSequenceAndDecodesItBackExactly) {
  struct Case {
    std::u16string units;
    std::string bytes;
  };
  const Case cases[] = {
      {u"maps/de_dust.bsp", "maps/de_dust.bsp"},
      {u"\u007F", "\x7F"},                            // the last of one byte
      {u"\u0080", "\xC2\x80"},                        // the first of two bytes
      {u"\u07FF", "\xDF\xBF"},                        // the last of two bytes
      {u"\u0800", "\xE0\xA0\x80"},                    // the first of three bytes
      {u"\uFFFF", "\xEF\xBF\xBF"},                    // the last of three bytes
      {u"\U00010000", "\xF0\x90\x80\x80"},            // the first of four bytes
      {u"caf\u00E9", "caf\xC3\xA9"},                  // two bytes
      {u"\u20AC\uFFFD", "\xE2\x82\xAC\xEF\xBF\xBD"},  // three bytes
      {u"\U0001F600", "\xF0\x9F\x98\x80"},            // a pair: its code point's four bytes
      {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},            // the last code point
      {std::u16string{u'a', 0xD800, u'z'}, "a\xED\xA0\x80z"},        // an unpaired high surrogate
      {std::u16string{u'a', 0xDFFF}, "a\xED\xBF\xBF"},               // an unpaired low surrogate
      {std::u16string{0xDC00, 0xD800}, "\xED\xB0\x80\xED\xA0\x80"},  // low before high: no pair
      {std::u16string{0xD83D, 0xD83D, 0xDE00},  // a high surrogate, then a pair
       "\xED\xA0\xBD\xF0\x9F\x98\x80"},
      {std::u16string{0xD83D}, "\xED\xA0\xBD"},  // a high surrogate at the end
      {u"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeWtf8(c.units), c.bytes);
    std::u16string decoded;
    ASSERT_TRUE(DecodeWtf8(c.bytes, &decoded)) << c.bytes;
    EXPECT_EQ(decoded, c.units) << c.bytes;
  }
}

TEST(Wtf8, RefusesWhatIsNotWtf8) {
  const std::string cases[] = {
      "a\x80",                     // a stray continuation byte
      "\xC0\xAF",                  // an overlong form
      "\xE0\x80\xAF",              // an overlong form
      "\xF0\x80\x80\xAF",          // an overlong form
      "\xF4\x90\x80\x80",          // above U+10FFFF
      "\xF8\x88\x80\x80\x80",      // no such lead byte
      "\xE2\x82",                  // cut short
      "\xC3Z",                     // cut short before a letter
      "\xED\xA0\xBD\xED\xB8\x80",  // a pair as two three-byte forms
  };
  for (const std::string& bytes : cases) {
    std::u16string decoded;
    EXPECT_FALSE(DecodeWtf8(bytes, &decoded)) << bytes;
  }
}

}  // namespace

}  // namespace pakmender
