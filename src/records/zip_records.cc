/*
 * Copies the fixed part of each ZIP record field by field from its bytes, so struct padding does
 * not matter. Signatures are decoded but not checked here: LocateNavEntry compares the local
 * header's itself.
 */
#include "records/zip_records.h"

#include "records/byte_order.h"

namespace pakmender {

ZipDirectoryEnd DecodeZipDirectoryEnd(const std::uint8_t (&bytes)[kZipDirectoryEndSize]) {
  ZipDirectoryEnd record;
  record.signature = LoadLe32(bytes + 0);
  record.disk_number = LoadLe16(bytes + 4);
  record.directory_disk = LoadLe16(bytes + 6);
  record.disk_entry_count = LoadLe16(bytes + 8);
  record.total_entry_count = LoadLe16(bytes + 10);
  record.directory_size = LoadLe32(bytes + 12);
  record.directory_offset = LoadLe32(bytes + 16);
  // The comment's own bytes would begin at 22, just past this array.
  record.comment_length = LoadLe16(bytes + 20);
  return record;
}

ZipFileHeader DecodeZipFileHeader(const std::uint8_t (&bytes)[kZipFileHeaderSize]) {
  ZipFileHeader header;
  header.signature = LoadLe32(bytes + 0);
  header.version_made_by = LoadLe16(bytes + 4);
  header.version_needed = LoadLe16(bytes + 6);
  header.flags = LoadLe16(bytes + 8);
  header.compression_method = LoadLe16(bytes + 10);
  header.modification_time = LoadLe16(bytes + 12);
  header.modification_date = LoadLe16(bytes + 14);
  // This offset must stay equal to kCentralCrcOffset.
  header.crc32 = LoadLe32(bytes + 16);
  header.compressed_size = LoadLe32(bytes + 20);
  header.uncompressed_size = LoadLe32(bytes + 24);
  header.name_length = LoadLe16(bytes + 28);
  header.extra_length = LoadLe16(bytes + 30);
  header.comment_length = LoadLe16(bytes + 32);
  header.disk_number_start = LoadLe16(bytes + 34);
  header.internal_attributes = LoadLe16(bytes + 36);
  header.external_attributes = LoadLe32(bytes + 38);
  // LocateNavEntry adds the lump's offset to this to get a position in the map.
  header.local_header_offset = LoadLe32(bytes + 42);
  return header;
}

// There is no version_made_by here, so the fields from version_needed to extra_length lie two
// bytes earlier than in the central header: the CRC-32 at 14, not 16.
ZipLocalFileHeader DecodeZipLocalFileHeader(const std::uint8_t (&bytes)[kZipLocalFileHeaderSize]) {
  ZipLocalFileHeader header;
  header.signature = LoadLe32(bytes + 0);
  header.version_needed = LoadLe16(bytes + 4);
  header.flags = LoadLe16(bytes + 6);
  header.compression_method = LoadLe16(bytes + 8);
  header.modification_time = LoadLe16(bytes + 10);
  header.modification_date = LoadLe16(bytes + 12);
  header.crc32 = LoadLe32(bytes + 14);
  header.compressed_size = LoadLe32(bytes + 18);
  header.uncompressed_size = LoadLe32(bytes + 22);
  header.name_length = LoadLe16(bytes + 26);
  // With a name of 20 bytes and an extra field of 4, the data begin at 30 + 20 + 4 = 54.
  header.extra_length = LoadLe16(bytes + 28);
  return header;
}

}  // namespace pakmender
