// Little-endian field access for the on-disk records, independent of the
// host's own byte order.
#pragma once

#include <cstdint>

namespace pakmender {

inline std::uint16_t LoadLe16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline std::uint32_t LoadLe32(const std::uint8_t* bytes) {
  // Each byte is widened first, since one of 0x80 or more, promoted to int and shifted by 24,
  // would reach the sign bit.
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) |
         (static_cast<std::uint32_t>(bytes[3]) << 24);
}

inline std::int32_t LoadLe32Signed(const std::uint8_t* bytes) {
  // The bit pattern is kept: FF FF FF FF gives -1.
  return static_cast<std::int32_t>(LoadLe32(bytes));
}

inline void StoreLe32(std::uint8_t* bytes, std::uint32_t value) {
  // Each cast keeps the low eight bits: 0x12345678 is stored as 78 56 34 12.
  bytes[0] = static_cast<std::uint8_t>(value);
  bytes[1] = static_cast<std::uint8_t>(value >> 8);
  bytes[2] = static_cast<std::uint8_t>(value >> 16);
  bytes[3] = static_cast<std::uint8_t>(value >> 24);
}

}  // namespace pakmender
