#include "run/nav_writes.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "console/console.h"
#include "mapfile/map_identity.h"
#include "run/map_messages.h"

namespace pakmender {

namespace {

// The outcome of the writes, the first that holds in this order.
enum class WriteOutcome {
  kLengthWriteFailed,
  kCrcWriteFailed,
  kNotConfirmed,      // the sync, a read of the read-back or the close failed
  kChangedMeanwhile,  // the map read back is not the one written
  kPathNotExamined,
  kMovedOrReplaced,
  kDone,
};

}  // namespace

void WriteCorrection(MapStream& stream, std::span<const MapPatch> written, std::size_t length_count,
                     std::int32_t map_length) {
  // From the first write through the messages no signal or console event
  // cuts the correction short: one that comes meanwhile acts once it is
  // whole and said. The messages come only after the writes: no output,
  // which can block, stands between two writes. The lengths go first, so
  // that a run cut short after them leaves a map whose CRC-32 does not
  // match, which the next run finishes.
  SignalHold hold;
  // The last look before the first write: the path must still name the
  // file that was read, of the length it had.
  const MapPathCheck before =
      SaveMapIdentity(stream) ? CheckMapPath(stream) : MapPathCheck::kNotExamined;
  if (before == MapPathCheck::kNotExamined) {
    Print(
        "The map's path could not be examined again before writing. Nothing was written. Check "
        "the folder's permissions and run Pakmender again.\n");
    return;
  }
  if (before != MapPathCheck::kSameFile) {
    PrintChanged();
    return;
  }
  std::int64_t length = 0;
  if (!MeasureMap(stream, &length)) {
    PrintReadFailure(stream);
    return;
  }
  if (length != map_length) {
    PrintChanged();
    return;
  }

  WriteOutcome outcome = WriteOutcome::kDone;
  // The writes in order, up to the first that fails.
  const auto failed =
      std::find_if(written.begin(), written.end(), [&stream](const MapPatch& patch) {
        return !WriteMapAt(stream, patch.offset, patch.bytes, sizeof patch.bytes);
      });
  if (failed != written.end()) {
    outcome = static_cast<std::size_t>(failed - written.begin()) < length_count
                  ? WriteOutcome::kLengthWriteFailed
                  : WriteOutcome::kCrcWriteFailed;
  }
  if (outcome != WriteOutcome::kLengthWriteFailed) {
    const bool synced = SyncMap(stream);
    // What was written must read back, with all else as it was read: Linux
    // keeps no other writer out while the map is written.
    if (outcome == WriteOutcome::kDone) {
      if (!synced) {
        outcome = WriteOutcome::kNotConfirmed;
      } else {
        switch (CompareMapWithReadLog(stream, written)) {
          case MapComparison::kSame:
            break;
          case MapComparison::kChanged:
            outcome = WriteOutcome::kChangedMeanwhile;
            break;
          case MapComparison::kReadFailed:
            outcome = WriteOutcome::kNotConfirmed;
            break;
        }
      }
    }
    // The path is checked while a second handle holds the file open:
    // a file closed for good may give its identity to the next one made
    // at its path.
    bool closed = false;
    const MapPathCheck at_path = CloseMapCheckingPath(stream, &closed);
    if (!closed && outcome != WriteOutcome::kCrcWriteFailed) {
      outcome = WriteOutcome::kNotConfirmed;
    }
    // A file renamed over the path, or removed, while it was written or
    // closed is no longer the one the user sees there.
    if (outcome == WriteOutcome::kDone) {
      switch (at_path) {
        case MapPathCheck::kSameFile:
          break;
        case MapPathCheck::kOtherOrNone:
          outcome = WriteOutcome::kMovedOrReplaced;
          break;
        case MapPathCheck::kNotExamined:
          outcome = WriteOutcome::kPathNotExamined;
          break;
      }
    }
  }

  if (outcome == WriteOutcome::kLengthWriteFailed) {
    Print(
        "Error writing updated nav file.\n"
        "Make sure the disk can be written, then run Pakmender again.\n");
    return;
  }
  if (length_count > 0) Print("Wrote updated nav file.\nCalculating new CRC...\n");
  Print("Writing new CRC...\n");
  switch (outcome) {
    case WriteOutcome::kLengthWriteFailed:
    case WriteOutcome::kCrcWriteFailed:
      Print(
          "Error writing new CRC.\n"
          "Make sure the disk can be written, then run Pakmender again and press Y.\n");
      break;
    case WriteOutcome::kNotConfirmed:
      PrintNotConfirmed();
      break;
    case WriteOutcome::kChangedMeanwhile:
      Print(
          "Another program changed the map while Pakmender wrote it: run Pakmender on the map "
          "again to check it.\n");
      break;
    case WriteOutcome::kPathNotExamined:
      Print(
          "The map Pakmender opened is corrected, but its path could not be examined again to "
          "check that it still names that map. Run Pakmender on the map again to check it.\n");
      break;
    case WriteOutcome::kMovedOrReplaced:
      Print(
          "Map file was moved or replaced while it was being written: Pakmender did not write the "
          "file now at its path.\n");
      break;
    case WriteOutcome::kDone:
      Print("Done.\n");
      break;
  }
}

}  // namespace pakmender
