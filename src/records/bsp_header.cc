/*
 * Decodes the raw header bytes into a BspHeader with the little-endian loaders, keeping each value
 * as stored, even a negative offset or length.
 */
#include "records/bsp_header.h"

#include "records/byte_order.h"

namespace pakmender {

BspHeader DecodeBspHeader(const std::uint8_t (&bytes)[kBspHeaderSize]) {
  BspHeader header = {};
  header.ident = LoadLe32(bytes + 0);
  header.version = LoadLe32Signed(bytes + 4);
  for (int i = 0; i < kBspLumpCount; ++i) {
    const std::uint8_t* lump =
        bytes + kBspLumpDirectoryOffset + kBspLumpSize * static_cast<std::size_t>(i);
    header.lumps[i].offset = LoadLe32Signed(lump + 0);
    header.lumps[i].length = LoadLe32Signed(lump + 4);
  }
  // The revision follows the 64 descriptors: 8 + 16 * 64 = 1032, so its four bytes end at 1036.
  header.map_revision =
      LoadLe32Signed(bytes + kBspLumpDirectoryOffset + kBspLumpSize * kBspLumpCount);
  return header;
}

}  // namespace pakmender
