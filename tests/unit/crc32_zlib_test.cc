// Crc32Update against zlib's crc32, an implementation of the same CRC
// written elsewhere.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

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

// Two messages that differ only in four bytes, with zlib's CRC-32 of each:
// the difference of the fields is the one that Crc32FieldDifference gives
// for the difference of the CRC-32s, wherever the field lies.
TEST(Crc32FieldDifference, GivesTheFieldThatMakesTheCrcAgreeWithZlib) {
  std::mt19937 random(11);
  const std::size_t bytes_before[] = {0, 5, 12};
  const std::size_t bytes_after[] = {0, 1, 3, 8, 1000, (std::size_t{1} << 20) + 7};
  for (const std::size_t before : bytes_before) {
    for (const std::size_t after : bytes_after) {
      SCOPED_TRACE(testing::Message() << before << " bytes before, " << after << " after");
      std::vector<std::uint8_t> data(before + 4 + after);
      for (std::uint8_t& byte : data) byte = static_cast<std::uint8_t>(random());
      const std::uint32_t difference = static_cast<std::uint32_t>(random());
      std::vector<std::uint8_t> other = data;
      for (std::size_t i = 0; i < 4; ++i)
        other[before + i] ^= static_cast<std::uint8_t>(difference >> (8 * i));
      const std::uint32_t crc_difference =
          ZlibCrc32(data.data(), data.size()) ^ ZlibCrc32(other.data(), other.size());
      EXPECT_EQ(Crc32FieldDifference(crc_difference, after), difference);
    }
  }
  // No difference in the CRC-32 needs none in the field.
  EXPECT_EQ(Crc32FieldDifference(0, 12345), 0u);
}

}  // namespace

}  // namespace pakmender
