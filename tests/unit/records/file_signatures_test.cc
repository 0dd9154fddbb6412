// The table of files that are no map: each signature, each cut short, each
// with one byte changed.
#include "records/file_signatures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pakmender {

namespace {

struct Case {
  const char* what;
  std::vector<std::uint8_t> signature;
  const char* line;
};

// The signatures as their formats define them: the nav file's 0xFEEDFACE
// little-endian, bzip2's "BZh", gzip's 1F 8B (RFC 1952), xz's FD "7zXZ" 00,
// 7-Zip's "7z" BC AF 27 1C, a ZIP local file header's "PK" 03 04, and a
// GoldSrc map's version 30 as a little-endian 32-bit value.
const Case kCases[] = {
    {"nav",
     {0xCE, 0xFA, 0xED, 0xFE},
     "This is a nav file: give Pakmender the map (.bsp) it belongs to.\n"},
    {"bzip2", {'B', 'Z', 'h'}, "This is a bzip2-compressed file: unpack it first.\n"},
    {"gzip", {0x1F, 0x8B}, "This is a gzip-compressed file: unpack it first.\n"},
    {"xz", {0xFD, '7', 'z', 'X', 'Z', 0x00}, "This is an xz-compressed file: unpack it first.\n"},
    {"7-Zip",
     {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C},
     "This is a 7-Zip archive: unpack the map from it first.\n"},
    {"ZIP", {'P', 'K', 0x03, 0x04}, "This is a ZIP archive: unpack the map from it first.\n"},
    {"GoldSrc",
     {30, 0, 0, 0},
     "This is a GoldSrc map (BSP version 30): Pakmender corrects version 19 Source maps only.\n"},
};

// The line for count bytes of a header read whose missing bytes are zero,
// as the run's are.
std::string LineFor(std::vector<std::uint8_t> bytes, std::size_t count) {
  bytes.resize(64, 0);
  const char* line = FileSignatureLine(bytes.data(), count);
  return line == nullptr ? "(none)" : line;
}

TEST(FileSignatureLine, EachSignature) {
  for (const Case& c : kCases) {
    const std::size_t size = c.signature.size();
    EXPECT_EQ(LineFor(c.signature, size), c.line) << c.what;
    std::vector<std::uint8_t> longer = c.signature;
    longer.insert(longer.end(), {0x12, 0x34, 0x56, 0x78});
    EXPECT_EQ(LineFor(longer, longer.size()), c.line) << c.what << ", bytes after it";
  }
}

// Bytes past the count are zeros here, and would complete the xz and GoldSrc
// signatures: only the count read decides.
TEST(FileSignatureLine, EachCutShort) {
  for (const Case& c : kCases) {
    for (std::size_t count = 0; count < c.signature.size(); ++count) {
      EXPECT_EQ(LineFor(c.signature, count), "(none)") << c.what << ", " << count << " bytes";
    }
  }
}

TEST(FileSignatureLine, EachWithOneByteChanged) {
  for (const Case& c : kCases) {
    for (std::size_t i = 0; i < c.signature.size(); ++i) {
      std::vector<std::uint8_t> changed = c.signature;
      changed[i] ^= 0x01;
      EXPECT_EQ(LineFor(changed, changed.size()), "(none)") << c.what << ", byte " << i;
    }
  }
}

TEST(FileSignatureLine, FilesOfNoKnownKind) {
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"a Source map", {'V', 'B', 'S', 'P', 19, 0, 0, 0}},
      {"zeros", std::vector<std::uint8_t>(16, 0)},
      {"a GoldSrc version other than 30", {29, 0, 0, 0}},
      {"30 as a big-endian value", {0, 0, 0, 30}},
      {"a nav signature byte-swapped", {0xFE, 0xED, 0xFA, 0xCE}},
      {"text", {'h', 'e', 'l', 'l', 'o'}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LineFor(c.bytes, c.bytes.size()), "(none)") << c.what;
  }
}

}  // namespace

}  // namespace pakmender
