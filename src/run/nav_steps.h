// The steps of the navigation file's check and correction, each in a file
// named after it, for nav_correction.cc, which takes every chosen entry
// through them: locating the nav (nav_location.cc), its stored CRC-32s
// (stored_crcs.cc), guarding the written fields (written_fields.cc), the
// question (nav_question.cc) and the writes (nav_writes.cc). The steps are
// numbered in the order one entry takes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mapfile/map_file.h"
#include "records/nav_header.h"
#include "run/nav_correction.h"
#include "run/pak_directory.h"

namespace pakmender {

// Byte ranges of the map file, from first up to end (not included).
struct Span {
  std::int64_t first;
  std::int64_t end;
};

inline bool Overlap(const Span& a, const Span& b) { return a.first < b.end && b.first < a.end; }

// Where the chosen entry's bytes lie, and the bytes read to find them.
struct NavEntryBytes {
  std::int64_t local_position;  // absolute offset of the local header
  std::int64_t data_position;   // absolute offset of the data
  std::uint32_t size;           // the data's size, equal in both headers
  std::uint32_t local_crc;      // the local header's CRC-32
};

// Step 1: the entry's local header and data, checked to be a stored entry
// whose bytes lie inside the Pakfile lump, clear of its own central header,
// and long enough for a navigation header.
bool LocateNavEntry(MapStream& stream, const MapAsRead& map, const PakEntry& entry,
                    NavEntryBytes* nav);

// Step 2: the navigation header, read and decoded, with its lines printed.
// False, after its message, for a header that records no length that can
// be corrected.
bool ReadNavHeader(MapStream& stream, const NavEntryBytes& entry, NavHeader* nav);

// The CRC-32s of the entry's data: as it stands, and as the correction
// leaves it, with the four bytes at length_offset holding the map's length.
struct NavCrcs {
  std::uint32_t data;
  std::uint32_t corrected;
};

// Step 3: both CRC-32s from one pass over the data in blocks, so that
// memory stays bounded whatever the entry's size: the data's own, and from
// it the corrected one, by the change of the length field alone. False,
// after its message, if a read fails.
bool ComputeNavCrcs(MapStream& stream, const NavEntryBytes& nav, std::size_t length_offset,
                    std::int32_t map_length, NavCrcs* crcs);

// The 4-byte fields a correction writes, in the order written: the recorded
// length, then the CRC-32 in the local header, then in the central header.
// A correction of the CRC-32 alone, which finishes one that was cut short
// after the length had been written, writes the last two.
enum FieldIndex : std::size_t { kLengthField, kLocalCrcField, kCentralCrcField, kFieldCount };

struct WrittenFields {
  Span spans[kFieldCount];
  std::size_t first;  // kLengthField, or kLocalCrcField for the CRC-32 alone
};

// The fields that correcting the entry writes: with the length at
// length_offset in its data, or the CRC-32 alone.
WrittenFields FieldsOf(const PakEntry& entry, const NavEntryBytes& nav, std::size_t length_offset,
                       bool with_length);

// A central record's whole extent: its fixed part, name, extra field and
// comment.
Span CentralRecordOf(const PakEntry& entry);

// Step 4: no written byte may belong to another part of the map: the BSP
// header, another lump, the end record, or another entry's central record
// or local part (its local header, name, extra field and data). Only the
// local headers that could reach a written field are read, in blocks.
// False, after its message, when one does.
bool CheckWrittenFields(MapStream& stream, const MapAsRead& map, const PakDirectory& directory,
                        std::size_t index, const WrittenFields& fields);

// The values a correction writes, one for each written field, in the order
// of the fields.
std::vector<MapPatch> PatchesOf(const WrittenFields& fields, std::int32_t map_length,
                                std::uint32_t crc);

// Step 5: the search for the end record starts at the lump's end and takes
// the first signature it meets, and other ZIP readers take the last one in
// the lump's tail: bytes after the end record must never come to read as
// one. True when the written values form no signature at any position
// after the end record whose four bytes lie in the lump; false, after its
// message, when they would or when the bytes around them cannot be read.
bool CheckNoEndSignatureWritten(MapStream& stream, const MapAsRead& map,
                                const PakDirectory& directory, std::span<const MapPatch> patches);

// Step 6: what the stored CRC-32s say of the data: intact, or as a
// correction cut short leaves them (the rules stand at the definition).
// False, after its message, when neither explains them; else true, with
// *shown_length set, where the data are not otherwise intact, to the
// recorded length that the stored CRC-32 was made for.
bool CheckStoredCrcs(const NavEntryBytes& nav, const PakEntry& entry, const NavHeader& header,
                     std::size_t length_offset, std::int32_t map_length, const NavCrcs& crcs,
                     bool* has_shown_length, std::int32_t* shown_length);

// Step 7: the question as printed, and its prompt: what a
// terminal shows where standard output is a file, its lines after the
// first. The length that the stored CRC-32 was made for stands between the
// first line and the last where that tells the user something.
struct NavQuestion {
  std::string text;
  std::string prompt;
};

NavQuestion AskedQuestion(bool length_is_right, bool has_shown_length, std::int32_t shown_length);

// What one entry's block found.
struct NavPlan {
  bool correct = false;  // nothing to write
  WrittenFields fields = {};
  std::uint32_t crc = 0;  // the corrected CRC-32
  NavQuestion question;   // its verdict lines, then the question's
};

// A block's verdict: the question's lines but its (Y/N) line.
void PrintVerdict(const NavPlan& plan);

// The one question for all, asked as asking's. With one entry (tally
// empty) its verdict (last's) and the (Y/N) line are the question; with
// several every block has printed its verdict, and the question, and what
// the terminal is shown of it, is tally, the line that counts the entries
// to correct, and the (Y/N) line. True when the user agrees and the map,
// read again, is still as it was read; false, after its message,
// otherwise. The read log is stopped first: nothing more is read before
// the answer.
bool AskToWrite(MapStream& stream, const NavPlan& last, const NavPlan& asking,
                const std::string& tally);

// Step 8: the writes, every recorded length that is corrected first, then
// for each entry the local header's CRC-32 and the central header's (the
// first length_count of written are lengths); then the sync, the
// read-back, the close and the check that the path still names the file
// written. Only then the messages: no output, which can block, stands
// between two writes. A run cut short after the length leaves a map whose
// CRC-32 does not match, which the next run finishes.
void WriteCorrection(MapStream& stream, std::span<const MapPatch> written, std::size_t length_count,
                     std::int32_t map_length);

}  // namespace pakmender
