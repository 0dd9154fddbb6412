// The header of a navigation file (.nav): the first bytes of its data,
// which record the length of the map it was made for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pakmender {

// The values that identify a navigation file and its versions. From version
// 4 on it records the length of the map it was made for; from version 10 on
// a sub-version comes before that length.
inline constexpr std::uint32_t NAV_SIGNATURE = 0xFEEDFACE;
inline constexpr std::int32_t NAV_FIRST_VERSION_WITH_MAP_LENGTH = 4;
inline constexpr std::int32_t NAV_FIRST_VERSION_WITH_SUB_VERSION = 10;

// The header's layout.
inline constexpr std::size_t kNavShortHeaderSize = 12;  // signature, version, map length
inline constexpr std::size_t kNavLongHeaderSize = 16;   // with the sub-version before the length

struct NavHeader {
  std::uint32_t signature;
  std::int32_t version;
  std::uint32_t sub_version;  // from version 10 on; 0 before
  std::int32_t map_length;    // from version 4 on; 0 before
};

// Where the recorded map length lies in the navigation file's data, for a
// version that records one.
std::size_t NavMapLengthOffset(std::int32_t version);

// Decodes the header from the data's first 16 bytes (for a version before
// 10, only the first 12 are used).
NavHeader DecodeNavHeader(const std::uint8_t (&bytes)[kNavLongHeaderSize]);

}  // namespace pakmender
