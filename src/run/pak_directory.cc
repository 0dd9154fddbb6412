#include "run/pak_directory.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "console/console.h"
#include "records/byte_order.h"
#include "run/map_messages.h"

namespace pakmender {

namespace {

// Tests positions from lump end - 22 down to the lump's offset, nearest the
// end first. A position counts only when all four of its bytes lie in the
// file and were read. False, after its message, for none or a failed read.
bool FindDirectoryEnd(MapStream& stream, const PakfileLump& lump, std::int64_t map_length,
                      std::int64_t* found) {
  const std::int64_t lowest = std::max<std::int64_t>(lump.offset, 0);
  const std::int64_t highest = std::min<std::int64_t>(
      std::int64_t{lump.offset} + lump.length - static_cast<std::int64_t>(kZipDirectoryEndSize),
      map_length - 4);
  if (!FindSignatureBackward(stream, lowest, highest, ZIP_DIRECTORY_END_SIGNATURE, found)) {
    PrintReadFailure(stream);
    return false;
  }
  if (*found < 0) {
    PrintCorruptPakfile("Could not find Pakfile directory.\n");
    return false;
  }
  return true;
}

// Reads forward through the central directory in blocks, so that the walk
// costs one read per block rather than two per entry.
class ForwardReader {
 public:
  ForwardReader(MapStream& stream, std::int64_t position) : stream_(stream), position_(position) {}

  std::int64_t position() const { return position_; }

  // Delivers the next size bytes; false when the file ends first.
  bool Read(void* out, std::size_t size) {
    std::uint8_t* target = static_cast<std::uint8_t*>(out);
    while (size > 0) {
      // A request may span several blocks: what is left of one is copied before the next is read.
      // A size of 0 succeeds without reading.
      if (next_ == block_.count && !Refill()) return false;
      const std::size_t take = std::min(size, block_.count - next_);
      std::memcpy(target, block_.bytes + next_, take);
      next_ += take;
      position_ += static_cast<std::int64_t>(take);
      target += take;
      size -= take;
    }
    return true;
  }

  // Moves on without reading, so it cannot fail: a skip past the file's end shows up at the next
  // Read that asks for bytes.
  void Skip(std::size_t size) {
    const std::size_t buffered = block_.count - next_;
    if (size <= buffered) {
      next_ += size;
    } else {
      // Dropping the block leaves nothing buffered, which makes the next Read refill from the new
      // position_.
      next_ = 0;
      block_ = {nullptr, 0};
    }
    position_ += static_cast<std::int64_t>(size);
  }

 private:
  bool Refill() {
    next_ = 0;
    block_ = ReadMapBlock(stream_, position_, kMapBlockSize);
    return block_.count > 0 && !stream_.read_failed;
  }

  MapStream& stream_;
  // Absolute offset of the next byte to deliver, not of the block's end; Read and Skip must move
  // it in step with next_.
  std::int64_t position_;
  MapBlock block_ = {nullptr, 0};
  // Index in block_ of the next byte to deliver, at most block_.count.
  std::size_t next_ = 0;
};

bool ReadEntries(MapStream& stream, std::int64_t directory_position, std::int64_t map_length,
                 PakDirectory* directory) {
  const std::size_t count = directory->count;
  // Every entry needs at least its fixed header: a count that the rest of
  // the file cannot hold is refused before any memory is taken for it.
  if (directory_position < 0 ||
      directory_position + static_cast<std::int64_t>(count * kZipFileHeaderSize) > map_length) {
    PrintUnexpectedEnd();
    return false;
  }
  directory->entries.reset(new (std::nothrow) PakEntry[count]);
  if (!directory->entries) {
    Print("Not enough memory to read the Pakfile directory.\n");
    return false;
  }

  ForwardReader reader(stream, directory_position);
  for (std::size_t i = 0; i < count; ++i) {
    PakEntry& entry = directory->entries[i];
    entry.header_position = reader.position();
    std::uint8_t bytes[kZipFileHeaderSize];
    if (!reader.Read(bytes, sizeof bytes)) {
      PrintShortRead(stream);
      return false;
    }
    entry.header = DecodeZipFileHeader(bytes);
    if (entry.header.signature != ZIP_FILE_HEADER_SIGNATURE) {
      PrintCorruptPakfile("Corrupt pakfile structure - error in ZipFileHeader signature.\n");
      return false;
    }
    const std::size_t name_length = entry.header.name_length;
    if (reader.position() + static_cast<std::int64_t>(name_length) > map_length) {
      PrintUnexpectedEnd();
      return false;
    }
    entry.name.reset(new (std::nothrow) char[name_length + 1]);
    if (!entry.name) {
      Print("Not enough memory to read the Pakfile directory.\n");
      return false;
    }
    if (!reader.Read(entry.name.get(), name_length)) {
      PrintShortRead(stream);
      return false;
    }
    entry.name[name_length] = '\0';
    reader.Skip(std::size_t{entry.header.extra_length} + entry.header.comment_length);
  }
  return true;
}

}  // namespace

ByteRange CentralRecordOf(const PakEntry& entry) {
  const ZipFileHeader& header = entry.header;
  return {entry.header_position,
          entry.header_position + static_cast<std::int64_t>(kZipFileHeaderSize) +
              header.name_length + header.extra_length + header.comment_length};
}

bool ReadPakDirectory(MapStream& stream, const PakfileLump& lump, std::int64_t map_length,
                      PakDirectory* directory) {
  std::int64_t end_position = 0;
  if (!FindDirectoryEnd(stream, lump, map_length, &end_position)) return false;
  directory->end_position = end_position;
  if (!ReadMapExact(stream, end_position, directory->end_bytes, sizeof directory->end_bytes)) {
    PrintShortRead(stream);
    return false;
  }
  const ZipDirectoryEnd end = DecodeZipDirectoryEnd(directory->end_bytes);
  directory->count = end.total_entry_count;
  if (directory->count == 0) Print("No entries in the Pakfile directory.\n");
  Print("%d entries in the Pakfile directory.\n", static_cast<int>(directory->count));
  if (directory->count == 0) return true;
  return ReadEntries(stream, std::int64_t{lump.offset} + end.directory_offset, map_length,
                     directory);
}

}  // namespace pakmender
