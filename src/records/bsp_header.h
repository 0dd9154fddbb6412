// The header of a Source engine map (BSP): identifier, version and the lump
// directory, as the first 1036 bytes of the file hold them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pakmender {

// The values that identify a map of the one supported kind, and the lump
// that holds its Pakfile.
inline constexpr std::uint32_t BSP_IDENT = 0x50534256;  // "VBSP" in file order
inline constexpr std::int32_t BSP_VERSION = 19;
inline constexpr int PAKFILE_LUMP = 40;  // the lump that holds the Pakfile (a ZIP archive)

// The header's layout.
inline constexpr std::size_t kBspHeaderSize = 1036;
inline constexpr int kBspLumpCount = 64;
inline constexpr std::size_t kBspLumpDirectoryOffset = 8;
inline constexpr std::size_t kBspLumpSize = 16;

// One lump descriptor: where the lump lies in the map file. The descriptor's
// last 8 bytes (lump version and four-character code) are not used.
struct BspLump {
  std::int32_t offset;  // from the first byte of the map file
  std::int32_t length;  // in bytes
};

// Where lump 40 lies in the map file. Offsets stored inside the Pakfile count
// from this offset.
using PakfileLump = BspLump;

struct BspHeader {
  std::uint32_t ident;
  std::int32_t version;
  BspLump lumps[kBspLumpCount];
  std::int32_t map_revision;
};

BspHeader DecodeBspHeader(const std::uint8_t (&bytes)[kBspHeaderSize]);

}  // namespace pakmender
