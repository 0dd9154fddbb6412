#include "records/file_signatures.h"

#include <cstring>

namespace pakmender {

namespace {

struct FileSignature {
  std::uint8_t bytes[6];
  std::size_t size;
  const char* line;
};

// The files a map maker most likely gives by mistake, by their first bytes.
constexpr FileSignature kFileSignatures[] = {
    // A nav file: the signature 0xFEEDFACE, little-endian.
    {{0xCE, 0xFA, 0xED, 0xFE},
     4,
     "This is a nav file: give Pakmender the map (.bsp) it belongs to.\n"},
    // bzip2, as a server's fast-download copy (.bsp.bz2) is.
    {{'B', 'Z', 'h'}, 3, "This is a bzip2-compressed file: unpack it first.\n"},
    {{0x1F, 0x8B}, 2, "This is a gzip-compressed file: unpack it first.\n"},
    {{0xFD, '7', 'z', 'X', 'Z', 0x00}, 6, "This is an xz-compressed file: unpack it first.\n"},
    {{'7', 'z', 0xBC, 0xAF, 0x27, 0x1C},
     6,
     "This is a 7-Zip archive: unpack the map from it first.\n"},
    // A ZIP archive's first local file header.
    {{'P', 'K', 0x03, 0x04}, 4, "This is a ZIP archive: unpack the map from it first.\n"},
    // A GoldSrc map begins with its version, 30, as a little-endian 32-bit
    // value: it has no identifier.
    {{30, 0, 0, 0},
     4,
     "This is a GoldSrc map (BSP version 30): Pakmender corrects version 19 Source maps "
     "only.\n"},
};

}  // namespace

const char* FileSignatureLine(const std::uint8_t* bytes, std::size_t count) {
  for (const FileSignature& signature : kFileSignatures) {
    if (count >= signature.size && std::memcmp(bytes, signature.bytes, signature.size) == 0) {
      return signature.line;
    }
  }
  return nullptr;
}

}  // namespace pakmender
