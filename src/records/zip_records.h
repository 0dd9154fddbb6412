// The three records of the Pakfile's ZIP archive that the program reads and
// patches. Every field is little-endian; offsets stored in them count from the
// Pakfile's first byte. As in the other record headers, the values that
// identify a record or select a meaning (signatures, flags) are in upper
// case; sizes and offsets of the layout are kCamelCase constants.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pakmender {

// End of central directory record, found by searching back from the
// archive's end.
inline constexpr std::uint32_t ZIP_DIRECTORY_END_SIGNATURE = 0x06054B50;  // "PK" 5 6
inline constexpr std::size_t kZipDirectoryEndSize = 22;

struct ZipDirectoryEnd {
  std::uint32_t signature;
  std::uint16_t disk_number;
  std::uint16_t directory_disk;
  std::uint16_t disk_entry_count;
  std::uint16_t total_entry_count;
  std::uint32_t directory_size;
  std::uint32_t directory_offset;
  std::uint16_t comment_length;
};

// Central directory file header; followed by the name, the extra field and
// the entry comment.
inline constexpr std::uint32_t ZIP_FILE_HEADER_SIGNATURE = 0x02014B50;  // "PK" 1 2
inline constexpr std::size_t kZipFileHeaderSize = 46;
inline constexpr std::size_t kCentralCrcOffset = 16;

struct ZipFileHeader {
  std::uint32_t signature;
  std::uint16_t version_made_by;
  std::uint16_t version_needed;
  std::uint16_t flags;
  std::uint16_t compression_method;
  std::uint16_t modification_time;
  std::uint16_t modification_date;
  std::uint32_t crc32;
  std::uint32_t compressed_size;
  std::uint32_t uncompressed_size;
  std::uint16_t name_length;
  std::uint16_t extra_length;
  std::uint16_t comment_length;
  std::uint16_t disk_number_start;
  std::uint16_t internal_attributes;
  std::uint32_t external_attributes;
  std::uint32_t local_header_offset;
};

// Local file header; followed by the name, the extra field and the entry's
// data.
inline constexpr std::uint32_t ZIP_LOCAL_FILE_HEADER_SIGNATURE = 0x04034B50;  // "PK" 3 4
inline constexpr std::size_t kZipLocalFileHeaderSize = 30;
inline constexpr std::size_t kLocalCrcOffset = 14;

struct ZipLocalFileHeader {
  std::uint32_t signature;
  std::uint16_t version_needed;
  std::uint16_t flags;
  std::uint16_t compression_method;
  std::uint16_t modification_time;
  std::uint16_t modification_date;
  std::uint32_t crc32;
  std::uint32_t compressed_size;
  std::uint32_t uncompressed_size;
  std::uint16_t name_length;
  std::uint16_t extra_length;
};

// The compression method of an entry stored as it is, uncompressed.
inline constexpr std::uint16_t ZIP_STORED_METHOD = 0;

// General purpose flag bit 3: CRC-32 and sizes follow the data in a data
// descriptor, and the local header holds zeros for them.
inline constexpr std::uint16_t ZIP_DATA_DESCRIPTOR_FLAG = 0x0008;
// General purpose flag bit 0: the entry's data is encrypted.
inline constexpr std::uint16_t ZIP_ENCRYPTED_FLAG = 0x0001;

ZipDirectoryEnd DecodeZipDirectoryEnd(const std::uint8_t (&bytes)[kZipDirectoryEndSize]);
ZipFileHeader DecodeZipFileHeader(const std::uint8_t (&bytes)[kZipFileHeaderSize]);
ZipLocalFileHeader DecodeZipLocalFileHeader(const std::uint8_t (&bytes)[kZipLocalFileHeaderSize]);

}  // namespace pakmender
