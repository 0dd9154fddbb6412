// The decoder of a terminal's key bytes, fed bytes with no terminal: the
// escape sequences and the edges of their byte ranges, ESC with a key,
// characters of several bytes whole, and broken or cut-off ones in the
// encodings of real locales, made with localedef for the test.
#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <locale.h>
#include <unistd.h>
#include <wchar.h>
#endif

#include "console/console.h"

namespace pakmender {

namespace {

constexpr int kEsc = 0x1B;
constexpr int kOther = kOtherKey;

// Bytes as a terminal sends them: bursts of bytes that arrive together, with
// the pause that parts two key presses between one burst and the next.
class Bursts final : public TerminalBytes {
 public:
  explicit Bursts(std::vector<std::string> bursts) : bursts_(std::move(bursts)) {}

  int Wait() override {
    while (burst_ < bursts_.size() && next_ == bursts_[burst_].size()) {
      ++burst_;
      next_ = 0;
    }
    return Follow();
  }
  int Follow() override {
    if (burst_ == bursts_.size() || next_ == bursts_[burst_].size()) return -1;
    ++taken_;
    return static_cast<unsigned char>(bursts_[burst_][next_++]);
  }
  // How many bytes have been read.
  int taken() const { return taken_; }

 private:
  std::vector<std::string> bursts_;
  std::size_t burst_ = 0;
  std::size_t next_ = 0;
  int taken_ = 0;
};

// What each read gives for the bytes until none is left (at most 64 reads).
std::vector<int> Read(const CharacterTest& test, const std::vector<std::string>& bursts) {
  KeyDecoder decoder(test);
  Bursts bytes(bursts);
  std::vector<int> keys;
  for (int i = 0; i < 64; ++i) {
    const int key = decoder.NextKeyPress(bytes);
    if (key < 0) break;
    keys.push_back(key);
  }
  return keys;
}

// The C locale's answer: a byte below 0x80 is a character, any other byte
// none.
CharacterBytes Ascii(const unsigned char* bytes, std::size_t length) {
  return length == 1 && bytes[0] < 0x80 ? CharacterBytes::kWhole : CharacterBytes::kNone;
}

// An encoding of no locale, for what none gives: x (0x78) and the bytes
// from 0x80 begin a character of two bytes whose second is 0x40 or above;
// every other byte is a character.
CharacterBytes XBeginsTwoBytes(const unsigned char* bytes, std::size_t length) {
  const bool lead = bytes[0] == 'x' || bytes[0] >= 0x80;
  if (!lead) return length == 1 ? CharacterBytes::kWhole : CharacterBytes::kNone;
  if (length == 1) return CharacterBytes::kBegun;
  return length == 2 && bytes[1] >= 0x40 ? CharacterBytes::kWhole : CharacterBytes::kNone;
}

struct Row {
  const char* what;
  std::vector<std::string> bursts;
  std::vector<int> keys;
};

void ExpectRows(const CharacterTest& test, const std::vector<Row>& rows) {
  for (const Row& row : rows) EXPECT_EQ(Read(test, row.bursts), row.keys) << row.what;
}

// Bytes with a NUL among them.
std::string WithNul(const char* before, const char* after) {
  return std::string(before) + '\0' + after;
}

TEST(KeyDecoder, EscapeSequencesAreOneKeyPress) {
  const std::vector<Row> rows = {
      {"Up, CSI", {"\x1b[A"}, {kOther}},
      {"Up, then y at once", {"\x1b[Ay"}, {kOther, 'y'}},
      {"F5, CSI with a parameter", {"\x1b[15~n"}, {kOther, 'n'}},
      {"Page Up with Ctrl: two parameters", {"\x1b[5;5~y"}, {kOther, 'y'}},
      {"F1, SS3", {"\x1bOP"}, {kOther}},
      {"F1, SS3, then n at once", {"\x1bOPn"}, {kOther, 'n'}},
      {"F2 with Shift, SS3 with parameters", {"\x1bO1;2Qn"}, {kOther, 'n'}},
      {"each key on its own", {"\x1b[A", "\x1bOP", "y"}, {kOther, kOther, 'y'}},
      // The edges of each range.
      {"parameter 0x30, the first", {"\x1b[0~n"}, {kOther, 'n'}},
      {"parameter 0x3F, the last", {"\x1b[?~n"}, {kOther, 'n'}},
      {"intermediate 0x20, the first", {"\x1b[1 qn"}, {kOther, 'n'}},
      {"intermediate 0x2F, the last", {"\x1b[/~n"}, {kOther, 'n'}},
      {"two intermediates", {"\x1b[1 !qn"}, {kOther, 'n'}},
      {"final 0x40, the first", {"\x1b[@n"}, {kOther, 'n'}},
      {"final 0x7E, the last", {"\x1b[~n"}, {kOther, 'n'}},
      {"final y, ending the sequence", {"\x1b[yn"}, {kOther, 'n'}},
      {"0x1F, below the intermediates: a key of its own", {"\x1b[\x1fn"}, {kOther, 0x1F, 'n'}},
      {"0x7F, above the finals: a key of its own", {"\x1b[\x7fn"}, {kOther, 0x7F, 'n'}},
      {"0x80: a key of its own", {"\x1b[\x80n"}, {kOther, kOther, 'n'}},
      {"a NUL: a key of its own", {WithNul("\x1b[", "n")}, {kOther, 0, 'n'}},
      {"a parameter after an intermediate: a key of its own", {"\x1b[ 1n"}, {kOther, '1', 'n'}},
      {"parameter 0x30 after an intermediate", {"\x1b[/0n"}, {kOther, '0', 'n'}},
      {"parameter 0x3F after an intermediate", {"\x1b[ ?n"}, {kOther, '?', 'n'}},
      {"a parameter after an intermediate, SS3", {"\x1bO/5n"}, {kOther, '5', 'n'}},
      {"ESC in a sequence begins the next", {"\x1b[1\x1b[Ay"}, {kOther, kOther, 'y'}},
      {"SS3: 0x7F, a key of its own", {"\x1bO\x7fy"}, {kOther, 0x7F, 'y'}},
      {"SS3: final 0x40", {"\x1bO@y"}, {kOther, 'y'}},
      {"CSI cut off by the pause", {"\x1b[1;", "y"}, {kOther, 'y'}},
      {"CSI cut off after ESC [", {"\x1b[", "y"}, {kOther, 'y'}},
      {"SS3 cut off after ESC O", {"\x1bO", "n"}, {kOther, 'n'}},
      // Neither CSI nor SS3: ESC with a key. Z and \ stand beside [, N and
      // P beside O.
      {"ESC Z, then n", {"\x1bZn"}, {kOther, 'n'}},
      {"ESC \\, then n", {"\x1b\\n"}, {kOther, 'n'}},
      {"ESC N, then n", {"\x1bNn"}, {kOther, 'n'}},
      {"ESC P, then n", {"\x1bPn"}, {kOther, 'n'}},
  };
  ExpectRows(Ascii, rows);
}

TEST(KeyDecoder, EscapeWithAKeyAndAlone) {
  const std::vector<Row> rows = {
      {"ESC alone", {"\x1b"}, {kEsc}},
      {"ESC, the pause, y", {"\x1b", "y"}, {kEsc, 'y'}},
      {"ESC y at once: Alt+y", {"\x1by"}, {kOther}},
      {"ESC Y at once, then n", {"\x1bYn"}, {kOther, 'n'}},
      {"ESC Enter at once", {"\x1b\r"}, {kOther}},
      {"ESC NUL at once, then y", {WithNul("\x1b", "y")}, {kOther, 'y'}},
      {"ESC ESC", {"\x1b\x1b"}, {kEsc, kEsc}},
      {"ESC ESC [ A: ESC, then Up", {"\x1b\x1b[Ay"}, {kEsc, kOther, 'y'}},
      {"ESC and a broken byte: one key", {"\x1b\x80y"}, {kOther, 'y'}},
  };
  ExpectRows(Ascii, rows);
}

TEST(KeyDecoder, SingleBytes) {
  const std::vector<Row> rows = {
      {"y, n, Y, N", {"ynYN"}, {'y', 'n', 'Y', 'N'}},
      {"NUL", {WithNul("", "")}, {0}},
      {"DEL, 0x7F, the last below 0x80", {"\x7f"}, {0x7F}},
      {"LF, Enter", {"\n"}, {'\n'}},
      {"CR, Enter where the terminal maps no CR", {"\r"}, {'\r'}},
      {"CR LF at once: one Enter", {"\r\nx"}, {'\r', 'x'}},
      {"CR, the pause, LF: two", {"\r", "\n"}, {'\r', '\n'}},
      {"CR CR at once: two", {"\r\r"}, {'\r', '\r'}},
      {"CR y at once: y kept", {"\ry"}, {'\r', 'y'}},
      {"LF CR: two", {"\n\r"}, {'\n', '\r'}},
      {"0x80, no character in the C locale", {"\x80y"}, {kOther, 'y'}},
      {"nothing", {}, {}},
  };
  ExpectRows(Ascii, rows);
}

// What no locale's encoding gives: a character of two bytes that begins
// below 0x80 is no character below 0x80.
TEST(KeyDecoder, ACharacterOfTwoBytesThatBeginsBelow0x80) {
  const std::vector<Row> rows = {
      {"x y: one character", {"xyn"}, {kOther, 'n'}},
      {"x, cut off by the pause, then y", {"x", "y"}, {kOther, 'y'}},
      {"x and a space: broken", {"x y"}, {kOther, ' ', 'y'}},
      {"a lead byte and a NUL: broken", {WithNul("\x81", "y")}, {kOther, 0, 'y'}},
      {"a lead byte and 0x40, the first trail", {"\x81@y"}, {kOther, 'y'}},
      {"ESC, and x y at once", {"\x1bxyn"}, {kOther, 'n'}},
  };
  ExpectRows(XBeginsTwoBytes, rows);
}

// A broken character is one key press as soon as the byte that breaks it
// has come: no later byte is waited for.
TEST(KeyDecoder, ABrokenCharacterEndsAtTheByteThatBreaksIt) {
  KeyDecoder decoder(XBeginsTwoBytes);
  Bursts bytes({"\x81 yn"});
  EXPECT_EQ(decoder.NextKeyPress(bytes), kOther);
  EXPECT_EQ(bytes.taken(), 2);
  EXPECT_EQ(decoder.NextKeyPress(bytes), ' ');
  EXPECT_EQ(bytes.taken(), 2);
}

// Sequences and characters of several bytes where a character's lead byte
// is also the code of a letter: each is one key press, never its bytes one
// by one.
TEST(KeyDecoder, KeyPressesWhereALetterLeadsACharacter) {
  const std::vector<Row> rows = {
      {"y", {"y"}, {'y'}},
      {"Up, then y", {"\x1b[Ay"}, {kOther, 'y'}},
      {"F1, SS3, then n", {"\x1bOPn"}, {kOther, 'n'}},
      {"a sequence with a stray 0x1F", {"\x1b[\x1fy"}, {kOther, 0x1F, 'y'}},
      {"ESC y at once", {"\x1by"}, {kOther}},
      {"ESC NUL at once", {WithNul("\x1b", "")}, {kOther}},
      {"ESC ESC [ A", {"\x1b\x1b[A"}, {kEsc, kOther}},
      {"ESC, the pause, y", {"\x1b", "y"}, {kEsc, 'y'}},
      {"a character of several bytes, whole", {"x\x81@"}, {kOther, '@'}},
      {"NUL", {WithNul("", "")}, {0}},
  };
  ExpectRows(XBeginsTwoBytes, rows);
}

// An encoding of no locale, lazier than any: F0 begins a character of five
// bytes, of which only the last is looked at (it must be 0x80 or above);
// the bytes from 0x80 to 0xEF begin a character of two bytes whose second
// is 0x40 or above; every other byte is a character.
CharacterBytes F0BeginsFiveBytes(const unsigned char* bytes, std::size_t length) {
  if (bytes[0] == 0xF0) {
    if (length < 5) return CharacterBytes::kBegun;
    return bytes[4] >= 0x80 ? CharacterBytes::kWhole : CharacterBytes::kNone;
  }
  return XBeginsTwoBytes(bytes, length);
}

// Bytes kept while others are kept come back before them, in their order.
TEST(KeyDecoder, KeptBytesComeBackInOrder) {
  const std::vector<Row> rows = {
      {"five bytes whole", {"\xf0\x81 y\x80n"}, {kOther, 'n'}},
      {"broken, and a broken character among the bytes kept",
       {"\xf0\x81 yn"},
       {kOther, kOther, ' ', 'y', 'n'}},
      {"broken, and a sequence with a stray byte among the bytes kept",
       {"\xf0\x1b[\x1fn"},
       {kOther, kOther, 0x1F, 'n'}},
      {"broken, and ESC ESC among the bytes kept",
       {"\xf0\x1b\x1b[An"},
       {kOther, kEsc, kOther, 'n'}},
  };
  ExpectRows(F0BeginsFiveBytes, rows);
  // A whole sequence among the bytes kept, and then nothing.
  KeyDecoder decoder(F0BeginsFiveBytes);
  Bursts bytes({"\xf0\x1b[Ayn"});
  EXPECT_EQ(decoder.NextKeyPress(bytes), kOther);
  EXPECT_EQ(decoder.NextKeyPress(bytes), kOther);
  EXPECT_EQ(decoder.NextKeyPress(bytes), 'y');
  EXPECT_EQ(decoder.NextKeyPress(bytes), 'n');
  EXPECT_EQ(decoder.NextKeyPress(bytes), -1);
}

#if defined(_WIN32)

void ExpectLocaleRows(const char*, const char*, const std::vector<Row>&) {
  GTEST_SKIP() << "Windows has no localedef";
}

#else

std::string FindLocaledef() {
  const char* const path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = folders.find(':', start);
    const std::string folder = folders.substr(start, end - start);
    const std::string candidate = (folder.empty() ? "." : folder) + "/localedef";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) return "";
    start = end + 1;
  }
}

// The test's own folder of locales, which LOCPATH names; removed at the end.
class LocaleFolder {
 public:
  LocaleFolder() {
    const char* const temporary = std::getenv("TMPDIR");
    std::string pattern =
        std::string(temporary != nullptr ? temporary : "/tmp") + "/pakmender-locales-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    if (!path_.empty()) setenv("LOCPATH", path_.c_str(), 1);
  }
  ~LocaleFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  LocaleFolder(const LocaleFolder&) = delete;
  LocaleFolder& operator=(const LocaleFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The answer of mbrtowc in the locale.
CharacterTest InLocale(locale_t locale) {
  return [locale](const unsigned char* bytes, std::size_t length) {
    const locale_t previous = uselocale(locale);
    mbstate_t state = {};
    const std::size_t result =
        mbrtowc(nullptr, reinterpret_cast<const char*>(bytes), length, &state);
    uselocale(previous);
    if (result == static_cast<std::size_t>(-2)) return CharacterBytes::kBegun;
    if (result == static_cast<std::size_t>(-1)) return CharacterBytes::kNone;
    return CharacterBytes::kWhole;
  };
}

// The rows in a real locale, made by localedef from its source and character
// map (as its -i and -f take them).
void ExpectLocaleRows(const char* source, const char* charmap, const std::vector<Row>& rows) {
  const std::string localedef = FindLocaledef();
  if (localedef.empty()) GTEST_SKIP() << "localedef is not installed";
  static LocaleFolder folder;
  ASSERT_FALSE(folder.path().empty()) << "no folder for the locales";
  const std::string name = std::string(source) + "." + charmap;
  const std::string command = "'" + localedef + "' --no-warnings=ascii -f " + charmap + " -i " +
                              source + " '" + folder.path() + "/" + name + "' 2>&1";
  FILE* const output = popen(command.c_str(), "r");
  ASSERT_NE(output, nullptr) << command;
  std::string said;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, output) != nullptr) said += buffer;
  ASSERT_EQ(pclose(output), 0) << command << ": " << said;
  // Taken as console_posix.cc takes the user's: newlocale would keep its
  // copy of LOCPATH for ever, which the leak checker reports.
  const char* const current = setlocale(LC_CTYPE, nullptr);
  const std::string program_locale = current != nullptr ? current : "C";
  ASSERT_NE(setlocale(LC_CTYPE, name.c_str()), nullptr) << name;
  const locale_t locale = duplocale(LC_GLOBAL_LOCALE);
  setlocale(LC_CTYPE, program_locale.c_str());
  ASSERT_NE(locale, static_cast<locale_t>(0)) << name;
  ExpectRows(InLocale(locale), rows);
  freelocale(locale);
}

#endif

TEST(KeyDecoderInALocale, Utf8) {
  const std::vector<Row> rows = {
      {"e acute, C3 A9, then y", {"\xc3\xa9y"}, {kOther, 'y'}},
      {"full-width y, EF BD 99, then n", {"\xef\xbd\x99n"}, {kOther, 'n'}},
      {"an emoji, F0 9F 98 80, then y", {"\xf0\x9f\x98\x80y"}, {kOther, 'y'}},
      {"broken: E3 81 then y", {"\xe3\x81y"}, {kOther, kOther, 'y'}},
      {"broken: E3 81 then n", {"\xe3\x81n"}, {kOther, kOther, 'n'}},
      {"broken: F0 9F 98 then y", {"\xf0\x9f\x98y"}, {kOther, kOther, kOther, 'y'}},
      {"broken: C3 then y", {"\xc3y"}, {kOther, 'y'}},
      {"a lead byte cut off by the pause, then y", {"\xe3", "y"}, {kOther, 'y'}},
      {"two bytes cut off by the pause, then n", {"\xe3\x81", "n"}, {kOther, kOther, 'n'}},
      {"a stray continuation byte, then y", {"\x81y"}, {kOther, 'y'}},
      {"ESC and a whole character: one key", {"\x1b\xe3\x81\x82y"}, {kOther, 'y'}},
      {"ESC and a broken character: one key for its first byte",
       {"\x1b\xe3\x81y"},
       {kOther, kOther, 'y'}},
      {"DEL", {"\x7f"}, {0x7F}},
  };
  ExpectLocaleRows("en_US", "UTF-8", rows);
}

TEST(KeyDecoderInALocale, ShiftJis) {
  const std::vector<Row> rows = {
      {"katakana ZU, 83 59, and full-width Z, 82 79, then n",
       {"\x83\x59\x82\x79n"},
       {kOther, kOther, 'n'}},
      {"a katakana whose trail byte is y, 83 79, then n", {"\x83yn"}, {kOther, 'n'}},
      {"a half-width katakana, B2, then y", {"\xb2y"}, {kOther, 'y'}},
      {"broken: 83 30, then y", {"\x83\x30y"}, {kOther, '0', 'y'}},
      {"broken: 83 7F, then n", {"\x83\x7fn"}, {kOther, 0x7F, 'n'}},
      {"broken: 83 and a NUL, then y", {WithNul("\x83", "y")}, {kOther, 0, 'y'}},
      {"a lead byte cut off by the pause, then y", {"\x83", "y"}, {kOther, 'y'}},
      {"no lead byte: A0, then y", {"\xa0y"}, {kOther, 'y'}},
      {"ESC and katakana ZU: one key", {"\x1b\x83\x59n"}, {kOther, 'n'}},
  };
  ExpectLocaleRows("ja_JP", "SHIFT_JIS", rows);
}

TEST(KeyDecoderInALocale, EucJp) {
  const std::vector<Row> rows = {
      {"hiragana A, A4 A2, then y", {"\xa4\xa2y"}, {kOther, 'y'}},
      {"half-width katakana, 8E B1, then n", {"\x8e\xb1n"}, {kOther, 'n'}},
      {"JIS X 0212, 8F B0 A1, then y", {"\x8f\xb0\xa1y"}, {kOther, 'y'}},
      {"broken: A4 then y", {"\xa4yn"}, {kOther, 'y', 'n'}},
      {"broken: 8E then n", {"\x8eny"}, {kOther, 'n', 'y'}},
      {"broken: 8F A1 then y", {"\x8f\xa1y"}, {kOther, kOther, 'y'}},
      {"8F B0 cut off by the pause, then n", {"\x8f\xb0", "n"}, {kOther, kOther, 'n'}},
      {"a lead byte cut off by the pause, then y", {"\xa4", "y"}, {kOther, 'y'}},
  };
  ExpectLocaleRows("ja_JP", "EUC-JP", rows);
}

TEST(KeyDecoderInALocale, Big5) {
  const std::vector<Row> rows = {
      {"hao, A6 6E, then y", {"\xa6\x6ey"}, {kOther, 'y'}},
      {"a character whose trail byte is y, A4 79, then n", {"\xa4yn"}, {kOther, 'n'}},
      {"broken: A4 30, then y", {"\xa4\x30y"}, {kOther, '0', 'y'}},
      {"broken: A4 7F, then n", {"\xa4\x7fn"}, {kOther, 0x7F, 'n'}},
      {"a lead byte cut off by the pause, then n", {"\xa4", "n"}, {kOther, 'n'}},
  };
  ExpectLocaleRows("zh_TW", "BIG5", rows);
}

TEST(KeyDecoderInALocale, Gb18030) {
  const std::vector<Row> rows = {
      {"a hanzi whose trail byte is y, B0 79, then n", {"\xb0yn"}, {kOther, 'n'}},
      {"four bytes, 81 30 81 30, then y", {"\x81\x30\x81\x30y"}, {kOther, 'y'}},
      // The third byte of four must be 81 to FE, yet the C library takes
      // 81 30 79 for the beginning of a character and rejects only a fourth
      // byte.
      {"broken: 81 30 y, then the pause", {"\x81\x30y"}, {kOther, '0', 'y'}},
      {"broken: 81 30 y n", {"\x81\x30yn"}, {kOther, '0', 'y', 'n'}},
      {"broken: 81 30 n, the pause, y", {"\x81\x30n", "y"}, {kOther, '0', 'n', 'y'}},
      {"broken: 81 7F, then y", {"\x81\x7fy"}, {kOther, 0x7F, 'y'}},
      {"a lead byte cut off by the pause, then y", {"\x81", "y"}, {kOther, 'y'}},
      {"ESC before 81 30 y: one key for ESC and 81", {"\x1b\x81\x30y"}, {kOther, '0', 'y'}},
      {"no lead byte: 80, then n", {"\x80n"}, {kOther, 'n'}},
  };
  ExpectLocaleRows("zh_CN", "GB18030", rows);
}

TEST(KeyDecoderInALocale, Latin1) {
  const std::vector<Row> rows = {
      {"0x80, a character of one byte, then y", {"\x80y"}, {kOther, 'y'}},
      {"DEL, 0x7F", {"\x7f"}, {0x7F}},
      {"e acute, E9, then n", {"\xe9n"}, {kOther, 'n'}},
      {"ESC and e acute: one key", {"\x1b\xe9y"}, {kOther, 'y'}},
  };
  ExpectLocaleRows("en_US", "ISO-8859-1", rows);
}

}  // namespace

}  // namespace pakmender
