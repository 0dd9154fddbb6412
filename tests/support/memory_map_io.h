// A map file held in memory, reached through a MapIo table, for tests that
// run the whole map run without the file system: the fuzzer and the fault
// injection tests. Each file owns its state; the table carries it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mapfile/map_io.h"

namespace pakmender {

// The kinds of call the table makes, for counting and failing them.
enum class IoCall {
  kOpen,
  kSeek,
  kSeekEnd,
  kRead,
  kWrite,
  kSync,
  kClose,
  kDuplicate,
  kIdentify,
  kCheckPath,
};

struct MemoryMapFile {
  std::vector<std::uint8_t> bytes;
  std::int64_t position = 0;
  bool open = false;  // some handle of the file is open
  int open_handles = 0;
  // Set when another file has taken the path, or it names nothing.
  bool replaced = false;
  // Set when the file that took the path was given this file's identity:
  // as a file system may, once no handle holds this file.
  bool replaced_with_its_identity = false;
  // The kind of call (a write, the sync or a close) at whose first making
  // another file takes the path, after the call; kOpen for never.
  IoCall replace_at = IoCall::kOpen;
  // When set, runs at the start of every call, after it is recorded: what
  // another program does meanwhile.
  std::function<void(MemoryMapFile&, IoCall)> before_call;

  // Every call made, in order.
  std::vector<IoCall> calls;
  // The call (1-based, counting every kind) that fails, or 0 for none. A
  // failing read or write moves half of its bytes first when fail_short is
  // set, and none otherwise. A failing read, seek or measure gives
  // fail_reason as the system's reason, and fail_locked for its lock. A
  // failing path check gives kNotExamined.
  std::size_t fail_at = 0;
  // A second call that fails so, or 0 for none.
  std::size_t fail_again_at = 0;
  bool fail_short = false;
  std::string fail_reason = "Input/output error";
  bool fail_locked = false;
  // What a failing open gives as its reason, and for kOtherFailure the
  // system's text.
  MapOpenResult open_failure = MapOpenResult::kOtherFailure;
  std::string open_failure_reason;
  // Set once the failing call has been made.
  bool failed = false;
  // Set once a read, seek or measure has failed.
  bool read_failed = false;
  // Set when a write was made after a read, seek or measure had failed.
  bool wrote_after_failed_read = false;
};

// The table over file, which must outlive the run. open() ignores the path.
MapIo MemoryMapIo(MemoryMapFile* file);

}  // namespace pakmender
