#include "checksum/crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace pakmender {

namespace {

// The byte-at-a-time rule, straight from the polynomial: the reference every
// path through Crc32Update must agree with.
std::uint32_t ReferenceCrc32(const std::uint8_t* data, std::size_t length) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
  }
  return ~crc;
}

std::uint32_t Crc32Of(const void* data, std::size_t length) {
  std::uint32_t crc;
  Crc32Init(crc);
  Crc32Update(crc, data, length);
  Crc32Final(crc);
  return crc;
}

TEST(Crc32, KnownAnswers) {
  // The check value of CRC-32/ISO-HDLC (the ZIP CRC) is that of "123456789".
  EXPECT_EQ(Crc32Of("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Crc32Of("", 0), 0x00000000u);
  // zlib's crc32(b"The quick brown fox jumps over the lazy dog").
  const char* fox = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(Crc32Of(fox, std::strlen(fox)), 0x414FA339u);
}

// Each case sits in a heap buffer of exactly its size at the chosen start
// address modulo 4, so that AddressSanitizer reports any read past either end.
TEST(Crc32, EveryShortLengthAndAlignmentAgreesWithByteRule) {
  std::mt19937 random(1234);
  for (std::size_t length = 0; length <= 64; ++length) {
    for (std::size_t misalignment = 0; misalignment < 4; ++misalignment) {
      // Allocate so that the tested bytes end exactly where the allocation ends.
      auto storage = std::make_unique<std::uint8_t[]>(length + misalignment);
      std::uint8_t* data = storage.get() + misalignment;
      for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(random());
      EXPECT_EQ(Crc32Of(data, length), ReferenceCrc32(data, length))
          << "length " << length << ", start address " << misalignment << " past an allocation";
    }
  }
}

TEST(Crc32, ChainedPiecesEqualOneCall) {
  std::vector<std::uint8_t> data(1000);
  std::mt19937 random(99);
  for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
  const std::uint32_t whole = Crc32Of(data.data(), data.size());
  for (std::size_t split : {0u, 1u, 3u, 4u, 7u, 8u, 13u, 500u, 999u, 1000u}) {
    std::uint32_t crc;
    Crc32Init(crc);
    Crc32Update(crc, data.data(), split);
    Crc32Update(crc, data.data() + split, data.size() - split);
    Crc32Final(crc);
    EXPECT_EQ(crc, whole) << "split at " << split;
  }
  // Many small pieces of varying length.
  std::uint32_t crc;
  Crc32Init(crc);
  for (std::size_t at = 0, piece = 1; at < data.size(); at += piece, piece = piece % 11 + 1) {
    Crc32Update(crc, data.data() + at, std::min(piece, data.size() - at));
  }
  Crc32Final(crc);
  EXPECT_EQ(crc, whole);
}

}  // namespace

}  // namespace pakmender
