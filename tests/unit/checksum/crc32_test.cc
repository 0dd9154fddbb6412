#include "checksum/crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "records/nav_header.h"

namespace pakmender {

namespace {

// The byte-at-a-time rule, straight from the polynomial: the reference that
// zlib's CRC-32, as the program calls it, must agree with.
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
// address modulo 4, where zlib's word-at-a-time steps meet each alignment of
// the buffer's ends.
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

TEST(Crc32, LargeRandomBufferAgreesWithByteRule) {
  constexpr std::size_t kSize = 8 * 1024 * 1024 + 5;
  auto data = std::make_unique<std::uint8_t[]>(kSize);
  std::mt19937 random(7);
  for (std::size_t i = 0; i < kSize; ++i) data[i] = static_cast<std::uint8_t>(random());
  EXPECT_EQ(Crc32Of(data.get(), kSize), ReferenceCrc32(data.get(), kSize));
  EXPECT_EQ(Crc32Of(data.get() + 3, kSize - 3), ReferenceCrc32(data.get() + 3, kSize - 3));
}

// Two messages that differ only in four bytes, with the byte-at-a-time
// CRC-32 of each: the difference of the fields is the one that
// Crc32FieldDifference gives for the difference of the CRC-32s, wherever
// the field lies.
TEST(Crc32FieldDifference, GivesTheFieldThatMakesTheCrcAgreeWithByteRule) {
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
          ReferenceCrc32(data.data(), data.size()) ^ ReferenceCrc32(other.data(), other.size());
      EXPECT_EQ(Crc32FieldDifference(crc_difference, after), difference);
    }
  }
  // No difference in the CRC-32 needs none in the field.
  EXPECT_EQ(Crc32FieldDifference(0, 12345), 0u);
}

// The corrected CRC-32 from the data's CRC-32 and the field's change alone
// equals the byte-at-a-time CRC-32 of the corrected bytes: for a field at
// the start, the middle and the end of a nav, at each nav version's length
// offset, in navs of 16 bytes to 4 MiB (across the program's 64 KiB read
// blocks).
TEST(Crc32WithFieldChanged, EqualsAPassOverTheChangedBytes) {
  constexpr std::size_t kBlock = 64 * 1024;
  constexpr std::size_t kMiB = 1024 * 1024;
  struct Row {
    std::size_t size;    // the nav's bytes
    std::size_t offset;  // where the four changed bytes begin
    const char* what;
  };
  std::vector<Row> rows = {
      {16, 0, "16 bytes, field at the start"},
      {16, 6, "16 bytes, field in the middle"},
      {16, 12, "16 bytes, field at the end"},
      {17, 13, "17 bytes, field at the end"},
      {kBlock, kBlock / 2 - 2, "one block, field in the middle"},
      {kBlock, kBlock - 4, "one block, field at the end"},
      {kBlock + 2, kBlock - 2, "field across the first block's end"},
      {kBlock + 3, kBlock - 1, "field at the end, its first byte in the first block"},
      {1100000, 550000, "1.1 MB, field in the middle"},
      {4 * kMiB, 0, "4 MiB, field at the start"},
      {4 * kMiB, 2 * kMiB - 2, "4 MiB, field in the middle"},
      {4 * kMiB, 4 * kMiB - 4, "4 MiB, field at the end"},
  };
  // Each version's length field, in the shortest nav that holds its header
  // and in one of many blocks.
  for (std::int32_t version = NAV_FIRST_VERSION_WITH_MAP_LENGTH; version <= 16; ++version) {
    const std::size_t offset = NavMapLengthOffset(version);
    rows.push_back({16, offset, "a version's length field, 16 bytes"});
    rows.push_back({3 * kBlock + 12345, offset, "a version's length field, 4 blocks"});
  }

  std::mt19937 random(2024);
  std::vector<std::uint8_t> data;
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message()
                 << row.what << " (" << row.size << " bytes, field at " << row.offset << ")");
    data.resize(row.size);
    for (std::uint8_t& byte : data) byte = static_cast<std::uint8_t>(random());
    const std::uint32_t crc = ReferenceCrc32(data.data(), data.size());
    const std::uint64_t bytes_after = row.size - row.offset - 4;
    // Changes of one bit, of every bit, and of whatever the random field gives.
    for (const std::uint32_t difference :
         {0x00000001u, 0x80000000u, 0xFFFFFFFFu, static_cast<std::uint32_t>(random())}) {
      for (std::size_t i = 0; i < 4; ++i)
        data[row.offset + i] ^= static_cast<std::uint8_t>(difference >> (8 * i));
      EXPECT_EQ(Crc32WithFieldChanged(crc, difference, bytes_after),
                ReferenceCrc32(data.data(), data.size()))
          << "difference " << std::hex << difference;
      for (std::size_t i = 0; i < 4; ++i)
        data[row.offset + i] ^= static_cast<std::uint8_t>(difference >> (8 * i));
    }
    // No change keeps the CRC-32.
    EXPECT_EQ(Crc32WithFieldChanged(crc, 0, bytes_after), crc);
  }
}

// zlib takes a length of 2^31 or more as negative where its lengths are 32
// bits wide, and then never returns; longer runs are carried over in
// pieces. At the limit and past it, the change that the CRC-32 gets is the
// one that the field difference, solved back through the polynomial,
// gives for the field's change.
TEST(Crc32WithFieldChanged, AtTheLimitOfZlibsLengths) {
  const std::uint64_t kLimit = std::uint64_t{1} << 31;
  for (const std::uint64_t bytes_after :
       {kLimit - 1, kLimit, kLimit + 1, 2 * kLimit - 1, 2 * kLimit, 3 * kLimit + 5}) {
    SCOPED_TRACE(testing::Message() << bytes_after << " bytes after the field");
    for (const std::uint32_t difference : {0x00000001u, 0x12345678u, 0xFFFFFFFFu}) {
      const std::uint32_t crc = 0xCBF43926;
      const std::uint32_t changed = Crc32WithFieldChanged(crc, difference, bytes_after);
      EXPECT_NE(changed, crc);
      EXPECT_EQ(Crc32FieldDifference(changed ^ crc, bytes_after), difference);
    }
  }
}

}  // namespace

}  // namespace pakmender
