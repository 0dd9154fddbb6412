/*
 * Checks the decoders that turn raw little-endian bytes into header structs: the BSP header, three
 * ZIP records and the nav header. Each test fills a byte array by hand, passes it to one decoder
 * and compares the fields of the result. The BSP and nav tests place their values with StoreLe32,
 * so they rest on the byte order that the first test pins against literal bytes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "records/bsp_header.h"
#include "records/byte_order.h"
#include "records/nav_header.h"
#include "records/zip_records.h"

namespace pakmender {

namespace {

TEST(ByteOrder, LoadsAndStoresLittleEndian) {
  const std::uint8_t bytes[] = {0xCE, 0xFA, 0xED, 0xFE};
  EXPECT_EQ(LoadLe32(bytes), 0xFEEDFACEu);
  EXPECT_EQ(LoadLe16(bytes), 0xFACEu);
  // The top bit is set, so the signed reading is 0xFEEDFACE - 2^32 = -17958194.
  EXPECT_EQ(LoadLe32Signed(bytes), -17958194);
  std::uint8_t stored[4];
  // The low byte 0x56 ('V') must come first in memory for the text to read "VBSP".
  StoreLe32(stored, 0x50534256);
  EXPECT_EQ(std::memcmp(stored, "VBSP", 4), 0);
}

TEST(BspHeader, DecodesIdentVersionAndPakfileLump) {
  // Bytes not stored below stay zero, which the check of the lump after the pakfile's relies on.
  std::uint8_t bytes[kBspHeaderSize] = {};
  std::memcpy(bytes, "VBSP", 4);
  StoreLe32(bytes + 4, 19);
  // Lump descriptors take 16 bytes each after the 8 bytes of ident and version: 8 + 16 * 40 = 648.
  StoreLe32(bytes + 648, 0x12345678);  // lump 40's offset
  StoreLe32(bytes + 652, 0xFFFFFFFF);  // lump 40's length, -1
  StoreLe32(bytes + 656, 7);           // lump 40's version: not the length
  // The 64 descriptors end at 8 + 16 * 64 = 1032, where the map revision lies.
  StoreLe32(bytes + 1032, 42);
  const BspHeader header = DecodeBspHeader(bytes);
  EXPECT_EQ(header.ident, BSP_IDENT);
  EXPECT_EQ(header.version, 19);
  EXPECT_EQ(header.lumps[PAKFILE_LUMP].offset, 0x12345678);
  EXPECT_EQ(header.lumps[PAKFILE_LUMP].length, -1);
  // This descriptor starts at 664, so a wrong stride between lumps would pick up one of the values
  // stored above.
  EXPECT_EQ(header.lumps[PAKFILE_LUMP + 1].offset, 0);
  EXPECT_EQ(header.map_revision, 42);
}

// Every field gets a distinct value so that a field read from the wrong
// offset shows.
TEST(ZipRecords, DecodeEveryFieldAtItsOffset) {
  std::uint8_t central[kZipFileHeaderSize];
  // Each byte holds its own index, so the lowest byte of an expected value is the field's offset:
  // 0x13121110 for the CRC-32 means bytes 16 to 19.
  for (std::size_t i = 0; i < sizeof central; ++i) central[i] = static_cast<std::uint8_t>(i);
  const ZipFileHeader header = DecodeZipFileHeader(central);
  EXPECT_EQ(header.signature, 0x03020100u);
  EXPECT_EQ(header.version_made_by, 0x0504u);
  EXPECT_EQ(header.version_needed, 0x0706u);
  EXPECT_EQ(header.flags, 0x0908u);
  EXPECT_EQ(header.compression_method, 0x0B0Au);
  EXPECT_EQ(header.modification_time, 0x0D0Cu);
  EXPECT_EQ(header.modification_date, 0x0F0Eu);
  EXPECT_EQ(header.crc32, 0x13121110u);
  EXPECT_EQ(header.compressed_size, 0x17161514u);
  EXPECT_EQ(header.uncompressed_size, 0x1B1A1918u);
  EXPECT_EQ(header.name_length, 0x1D1Cu);
  EXPECT_EQ(header.extra_length, 0x1F1Eu);
  EXPECT_EQ(header.comment_length, 0x2120u);
  EXPECT_EQ(header.disk_number_start, 0x2322u);
  EXPECT_EQ(header.internal_attributes, 0x2524u);
  // At offset 38 this field is not 4-byte aligned, so a struct with natural padding laid over the
  // bytes would misread it.
  EXPECT_EQ(header.external_attributes, 0x29282726u);
  EXPECT_EQ(header.local_header_offset, 0x2D2C2B2Au);

  std::uint8_t local[kZipLocalFileHeaderSize];
  for (std::size_t i = 0; i < sizeof local; ++i) local[i] = static_cast<std::uint8_t>(i);
  const ZipLocalFileHeader local_header = DecodeZipLocalFileHeader(local);
  EXPECT_EQ(local_header.signature, 0x03020100u);
  // There is no version_made_by here, so the fields shared with the central record lie 2 bytes
  // earlier: this one at 4 instead of 6.
  EXPECT_EQ(local_header.version_needed, 0x0504u);
  EXPECT_EQ(local_header.flags, 0x0706u);
  EXPECT_EQ(local_header.compression_method, 0x0908u);
  EXPECT_EQ(local_header.modification_time, 0x0B0Au);
  EXPECT_EQ(local_header.modification_date, 0x0D0Cu);
  EXPECT_EQ(local_header.crc32, 0x11100F0Eu);
  EXPECT_EQ(local_header.compressed_size, 0x15141312u);
  EXPECT_EQ(local_header.uncompressed_size, 0x19181716u);
  EXPECT_EQ(local_header.name_length, 0x1B1Au);
  EXPECT_EQ(local_header.extra_length, 0x1D1Cu);

  std::uint8_t end[kZipDirectoryEndSize];
  for (std::size_t i = 0; i < sizeof end; ++i) end[i] = static_cast<std::uint8_t>(i);
  const ZipDirectoryEnd end_record = DecodeZipDirectoryEnd(end);
  EXPECT_EQ(end_record.signature, 0x03020100u);
  EXPECT_EQ(end_record.disk_number, 0x0504u);
  EXPECT_EQ(end_record.directory_disk, 0x0706u);
  EXPECT_EQ(end_record.disk_entry_count, 0x0908u);
  EXPECT_EQ(end_record.total_entry_count, 0x0B0Au);
  EXPECT_EQ(end_record.directory_size, 0x0F0E0D0Cu);
  EXPECT_EQ(end_record.directory_offset, 0x13121110u);
  EXPECT_EQ(end_record.comment_length, 0x1514u);
}

TEST(NavHeader, DecodesEachVersionsFieldsAtTheirOffsets) {
  struct Case {
    std::int32_t version;
    std::uint32_t sub_version;  // the bytes at 8 from version 10 on
    std::int32_t map_length;    // at 8 before version 10, at 12 from it
  };
  // Versions 3 and 4, then 9 and 10, stand on either side of a layout change. Version -1 must
  // count as below 4: compared as unsigned it would pass for a late version and yield nonzero
  // fields.
  const Case cases[] = {
      {3, 0, 0},           // no length recorded
      {4, 0, 0x0B0A0908},  // the first version with one
      {9, 0, 0x0B0A0908},
      {10, 0x0B0A0908, 0x0F0E0D0C},  // the sub-version comes first
      {16, 0x0B0A0908, 0x0F0E0D0C},
      {-1, 0, 0},
  };
  for (const Case& c : cases) {
    // The long size serves all versions, and bytes 8 onward keep their index values, so an
    // expected 0 shows that the decoder left an absent field at zero instead of reading it.
    std::uint8_t bytes[kNavLongHeaderSize];
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    StoreLe32(bytes + 0, NAV_SIGNATURE);
    StoreLe32(bytes + 4, static_cast<std::uint32_t>(c.version));
    const NavHeader header = DecodeNavHeader(bytes);
    EXPECT_EQ(header.signature, NAV_SIGNATURE) << c.version;
    EXPECT_EQ(header.version, c.version);
    EXPECT_EQ(header.sub_version, c.sub_version) << c.version;
    EXPECT_EQ(header.map_length, c.map_length) << c.version;
  }
}

}  // namespace

}  // namespace pakmender
