// Crc32Update against zlib's crc32, an implementation of the same CRC
// written elsewhere.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <random>

#include "checksum/crc32.h"

namespace pakmender {

namespace {

std::uint32_t Crc32Of(const std::uint8_t* data, std::size_t length) {
  std::uint32_t crc;
  Crc32Init(crc);
  Crc32Update(crc, data, length);
  Crc32Final(crc);
  return crc;
}

std::uint32_t ZlibCrc32(const std::uint8_t* data, std::size_t length) {
  return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), data, static_cast<uInt>(length)));
}

TEST(Crc32, LargeRandomBufferAgreesWithZlib) {
  constexpr std::size_t kSize = 8 * 1024 * 1024 + 5;
  auto data = std::make_unique<std::uint8_t[]>(kSize);
  std::mt19937 random(7);
  for (std::size_t i = 0; i < kSize; ++i) data[i] = static_cast<std::uint8_t>(random());
  EXPECT_EQ(Crc32Of(data.get(), kSize), ZlibCrc32(data.get(), kSize));
  EXPECT_EQ(Crc32Of(data.get() + 3, kSize - 3), ZlibCrc32(data.get() + 3, kSize - 3));
}

}  // namespace

}  // namespace pakmender
