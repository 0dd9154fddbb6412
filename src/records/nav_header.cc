/*
 * Turns a nav's first bytes into a NavHeader, with the map length's place chosen by the version.
 */
#include "records/nav_header.h"

#include "records/byte_order.h"

namespace pakmender {

std::size_t NavMapLengthOffset(std::int32_t version) {
  return version >= NAV_FIRST_VERSION_WITH_SUB_VERSION ? 12 : 8;
}

NavHeader DecodeNavHeader(const std::uint8_t (&bytes)[kNavLongHeaderSize]) {
  NavHeader header = {};
  header.signature = LoadLe32(bytes + 0);
  header.version = LoadLe32Signed(bytes + 4);
  if (header.version >= NAV_FIRST_VERSION_WITH_SUB_VERSION)
    header.sub_version = LoadLe32(bytes + 8);
  // Version 9 reads its length at byte 8, version 10 at byte 12; version 3 keeps the zero.
  if (header.version >= NAV_FIRST_VERSION_WITH_MAP_LENGTH) {
    header.map_length = LoadLe32Signed(bytes + NavMapLengthOffset(header.version));
  }
  return header;
}

}  // namespace pakmender
