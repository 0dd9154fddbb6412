/*
 * Carries out map input and output on a byte vector, so that a test can make a chosen call fail or
 * act between calls. MemoryMapIo puts the functions into a table along with the file that each of
 * them gets back as opaque. Every function goes through Fails, which logs the call and decides its
 * outcome. Handles are not told apart: Seek, SeekEnd, Read and Write share one position, and Open
 * starts the handle count that Duplicate raises and Close lowers.
 */
#include "memory_map_io.h"

#include <algorithm>
#include <cstring>

namespace pakmender {

namespace {

MemoryMapFile& File(void* opaque) { return *static_cast<MemoryMapFile*>(opaque); }

// Another file takes the path; it has this file's identity where no
// handle holds this one.
void Replace(MemoryMapFile& file) {
  file.replaced = true;
  file.replaced_with_its_identity = file.open_handles == 0;
}

// Records the call; true when this is the call that must fail.
bool Fails(MemoryMapFile& file, IoCall call) {
  file.calls.push_back(call);
  if (file.before_call) file.before_call(file, call);
  if (call == file.replace_at && call != IoCall::kOpen && call != IoCall::kClose) Replace(file);
  // The call is already logged, so the size is its 1-based number: with fail_at 3, the third call
  // finds 3 here. The hook has run too, so a fail_at it sets can fail this same call.
  const std::size_t number = file.calls.size();
  if ((file.fail_at != 0 && number == file.fail_at) ||
      (file.fail_again_at != 0 && number == file.fail_again_at)) {
    file.failed = true;
    if (call == IoCall::kRead || call == IoCall::kSeek || call == IoCall::kSeekEnd) {
      file.read_failed = true;
    }
    return true;
  }
  return false;
}

// What a failing read, seek or measure gives.
void NoteError(const MemoryMapFile& file, MapIoError* error) {
  error->reason = file.fail_reason;
  error->locked = file.fail_locked;
}

MapOpenResult Open(void* opaque, const char*, MapHandle* handle, std::string* reason) {
  MemoryMapFile& file = File(opaque);
  // The log is not cleared here, so call numbers run on across opens.
  file.read_failed = false;
  if (Fails(file, IoCall::kOpen)) {
    if (file.open_failure == MapOpenResult::kOtherFailure) *reason = file.open_failure_reason;
    return file.open_failure;
  }
  file.open = true;
  file.open_handles = 1;
  file.position = 0;
  *handle = 1;
  return MapOpenResult::kOpened;
}

bool Seek(void* opaque, MapHandle, std::int64_t offset, MapIoError* error) {
  MemoryMapFile& file = File(opaque);
  // Fails comes first so that a seek to a negative offset is logged too. Such a seek leaves the
  // position as it was.
  if (Fails(file, IoCall::kSeek) || offset < 0) {
    NoteError(file, error);
    return false;
  }
  file.position = offset;
  return true;
}

bool SeekEnd(void* opaque, MapHandle, std::int64_t* position, MapIoError* error) {
  MemoryMapFile& file = File(opaque);
  if (Fails(file, IoCall::kSeekEnd)) {
    NoteError(file, error);
    return false;
  }
  file.position = static_cast<std::int64_t>(file.bytes.size());
  *position = file.position;
  return true;
}

bool Read(void* opaque, MapHandle, void* buffer, std::size_t size, std::size_t* count,
          MapIoError* error) {
  MemoryMapFile& file = File(opaque);
  const bool fails = Fails(file, IoCall::kRead);
  const std::size_t length = file.bytes.size();
  const std::size_t at = static_cast<std::size_t>(file.position);
  // At 90 of 120 bytes, a read of 100 moves 30. At or past the end it moves none and still
  // succeeds, and the test keeps the subtraction from wrapping.
  std::size_t moved = at < length ? std::min(size, length - at) : 0;
  if (fails) moved = file.fail_short ? moved / 2 : 0;
  if (moved > 0) std::memcpy(buffer, file.bytes.data() + at, moved);
  file.position += static_cast<std::int64_t>(moved);
  *count = moved;
  if (fails) NoteError(file, error);
  return !fails;
}

std::size_t Write(void* opaque, MapHandle, const void* data, std::size_t size) {
  MemoryMapFile& file = File(opaque);
  // Noted before the outcome is known, so a failing write counts as well.
  if (file.read_failed) file.wrote_after_failed_read = true;
  const bool fails = Fails(file, IoCall::kWrite);
  if (fails && !file.fail_short) return 0;
  const std::size_t count = fails ? size / 2 : size;
  const std::size_t at = static_cast<std::size_t>(file.position);
  // A write past the end grows the file, and resize fills any gap with zeros.
  if (at + count > file.bytes.size()) file.bytes.resize(at + count);
  std::memcpy(file.bytes.data() + at, data, count);
  file.position += static_cast<std::int64_t>(count);
  return count;
}

bool Sync(void* opaque, MapHandle) { return !Fails(File(opaque), IoCall::kSync); }

bool Close(void* opaque, MapHandle) {
  MemoryMapFile& file = File(opaque);
  // The handle is given up even when the close fails. Lowering the count first lets the hook and
  // Replace see it without this handle: closing one of two leaves 1, so a replacement then gets
  // another identity.
  file.open = --file.open_handles > 0;
  const bool fails = Fails(file, IoCall::kClose);
  // Made after the close, where a file made at the path meanwhile may be
  // given the identity of one that no handle holds.
  if (file.replace_at == IoCall::kClose && !file.replaced) Replace(file);
  return !fails;
}

bool Duplicate(void* opaque, MapHandle, MapHandle* copy) {
  MemoryMapFile& file = File(opaque);
  if (Fails(file, IoCall::kDuplicate)) return false;
  ++file.open_handles;
  *copy = 2;
  return true;
}

// The file has one identity; another file at the path has another, unless
// it was given this one.
constexpr MapFileId kFileId = {1, 1};

bool Identify(void* opaque, MapHandle, MapFileId* id) {
  if (Fails(File(opaque), IoCall::kIdentify)) return false;
  *id = kFileId;
  return true;
}

MapPathCheck CheckPath(void* opaque, const char*, const MapFileId& id) {
  MemoryMapFile& file = File(opaque);
  if (Fails(file, IoCall::kCheckPath)) return MapPathCheck::kNotExamined;
  // A replacement that was given this identity passes as the same file.
  const bool same = (!file.replaced || file.replaced_with_its_identity) &&
                    id.volume == kFileId.volume && id.file == kFileId.file;
  return same ? MapPathCheck::kSameFile : MapPathCheck::kOtherOrNone;
}

}  // namespace

MapIo MemoryMapIo(MemoryMapFile* file) {
  return {Open, Seek, SeekEnd, Read, Write, Sync, Close, Duplicate, Identify, CheckPath, file};
}

}  // namespace pakmender
