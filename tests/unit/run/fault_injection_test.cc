// The whole run over the bundled sample map (whose packed nav records a
// stale length) with each of its file operations failing in turn, and with
// the directory reader's allocations failing. Links a scripted console that
// answers yes in place of the platform's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "cli/entry.h"
#include "mapfile/read_log.h"
#include "memory_map_io.h"
#include "run/map_run.h"
#include "scripted_console.h"

// Array allocations go through malloc here, so that a test can make the
// k-th nothrow allocation fail. All array forms are replaced together so
// that every new[] meets its own delete[].
namespace {
int g_nothrow_array_allocations = 0;
int g_fail_nothrow_array_allocation = 0;  // 1-based; 0 for none
}  // namespace

// The throwing forms can be made to throw at the k-th allocation.
namespace {
int g_allocations = 0;
int g_fail_allocation = 0;  // 1-based; 0 for none

void* Allocate(std::size_t size) {
  if (++g_allocations == g_fail_allocation) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  std::abort();
}
}  // namespace

void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (++g_nothrow_array_allocations == g_fail_nothrow_array_allocation) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
// The read log keeps its bytes, and takes its arenas, through the nothrow
// form of the scalar new, which only it uses: counted and failed apart.
namespace {
int g_nothrow_allocations = 0;
int g_fail_nothrow_allocation = 0;  // 1-based; 0 for none
}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (++g_nothrow_allocations == g_fail_nothrow_allocation) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size) { return Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace pakmender {

// The read log's arenas come through the nothrow new here, in place of the
// platform's memory, so that they are counted and failed with the rest.
std::uint8_t* TakeArenaMemory(std::size_t size) {
  return static_cast<std::uint8_t*>(::operator new(size, std::nothrow));
}
void GiveBackArenaMemory(std::uint8_t* memory, std::size_t) { ::operator delete(memory); }

namespace {

constexpr char kSuccess[] =
    "Wrote updated nav file.\nCalculating new CRC...\nWriting new CRC...\nDone.\n";
constexpr char kChanged[] =
    "Map file changed while waiting for the answer. Nothing was written.\n"
    "Let the other program finish, then run Pakmender again.\n";
constexpr char kCrcWriteFailed[] =
    "Error writing new CRC.\n"
    "Make sure the disk can be written, then run Pakmender again and press Y.\n";
constexpr char kNotExamined[] =
    "The map's path could not be examined again before writing. Nothing was written. Check the "
    "folder's permissions and run Pakmender again.\n";
constexpr char kNotConfirmed[] =
    "The system could not confirm that the correction reached the disk: run Pakmender on the map "
    "again to check it.\n";
constexpr char kChangedWhileWritten[] =
    "Another program changed the map while Pakmender wrote it: run Pakmender on the map again to "
    "check it.\n";
constexpr char kPathNotExaminedAfter[] =
    "The map Pakmender opened is corrected, but its path could not be examined again to check "
    "that it still names that map. Run Pakmender on the map again to check it.\n";
constexpr char kMoved[] =
    "Map file was moved or replaced while it was being written: Pakmender did not write the file "
    "now at its path.\n";

std::vector<std::uint8_t> SampleMap() {
  std::ifstream in(PAKMENDER_SAMPLE_MAP, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Where a signature followed, 26 or 46 bytes on, by the nav's name lies.
std::size_t FindHeader(const std::vector<std::uint8_t>& map, const char* signature,
                       std::size_t name_at) {
  static const std::string kName = "maps/de_sample.nav";
  for (std::size_t i = 0; i + name_at + kName.size() <= map.size(); ++i) {
    if (std::memcmp(map.data() + i, signature, 4) == 0 &&
        std::memcmp(map.data() + i + name_at, kName.data(), kName.size()) == 0) {
      return i;
    }
  }
  ADD_FAILURE() << "no header for the nav file";
  return 0;
}

// Where the nav's data begin: after its local header, name and extra field.
std::size_t NavDataAt(const std::vector<std::uint8_t>& map, std::size_t local) {
  return local + 30 + map[local + 26] + map[local + 28];
}

// The bytes a correction may change: the recorded length (a version 16 nav,
// so at data + 12) and the CRC-32 fields of the two headers.
std::set<std::size_t> FieldBytes(const std::vector<std::uint8_t>& map) {
  const std::size_t local = FindHeader(map, "PK\x03\x04", 30);
  const std::size_t central = FindHeader(map, "PK\x01\x02", 46);
  const std::size_t data = NavDataAt(map, local);
  std::set<std::size_t> bytes;
  for (std::size_t start : {data + 12, local + 14, central + 16}) {
    for (std::size_t i = 0; i < 4; ++i) bytes.insert(start + i);
  }
  return bytes;
}

// Runs the whole program over file, answering yes.
void RunOn(MemoryMapFile& file) {
  ResetScriptedConsole("y");
  ProcessMapFile("de_sample.bsp", MemoryMapIo(&file));
}

TEST(FaultInjection, ACleanRunCorrects) {
  MemoryMapFile file;
  file.bytes = SampleMap();
  ASSERT_FALSE(file.bytes.empty()) << "cannot read " << PAKMENDER_SAMPLE_MAP;
  const std::vector<std::uint8_t> before = file.bytes;
  RunOn(file);
  EXPECT_NE(PrintedText().find(kSuccess), std::string::npos) << PrintedText();
  EXPECT_EQ(file.bytes.size(), before.size());
  EXPECT_NE(file.bytes, before);
  EXPECT_FALSE(file.open);
}

// The 1-based number of the first call of kind in calls after the call
// numbered after (0 for from the start).
std::size_t CallAfter(const std::vector<IoCall>& calls, std::size_t after, IoCall kind) {
  for (std::size_t k = after; k < calls.size(); ++k) {
    if (calls[k] == kind) return k + 1;
  }
  ADD_FAILURE() << "no such call";
  return 0;
}

// Runs over bytes once for each of the first call_count file calls made to
// fail, outright and then after half of its bytes came; check sees each
// run, its failing call's number and the program's text.
using FailedRunCheck =
    std::function<void(const MemoryMapFile&, std::size_t, bool, const std::string&)>;
void RunWithEachCallFailing(const std::vector<std::uint8_t>& bytes, std::size_t call_count,
                            const FailedRunCheck& check) {
  for (bool fail_short : {false, true}) {
    for (std::size_t k = 1; k <= call_count; ++k) {
      SCOPED_TRACE(testing::Message() << "call " << k << (fail_short ? " short" : " failing"));
      MemoryMapFile file;
      file.bytes = bytes;
      file.fail_at = k;
      file.fail_short = fail_short;
      RunOn(file);
      ASSERT_TRUE(file.failed);
      EXPECT_FALSE(file.wrote_after_failed_read);
      check(file, k, fail_short, PrintedText());
    }
  }
}

// What a failed read, seek or measure before the first write ends the run
// with.
constexpr char kReadFailed[] =
    "Cannot read de_sample.bsp.\n"
    "The system says: Input/output error.\n"
    "Nothing was written. Check the disk or network drive, then run Pakmender again.\n";

// The number of the calls made before the question, in a run without
// faults over bytes; the run's text is clean_text.
std::size_t CallsBeforeTheQuestion(const std::vector<std::uint8_t>& bytes,
                                   std::string* clean_text) {
  MemoryMapFile file;
  file.bytes = bytes;
  std::size_t asked_after = 0;
  ResetScriptedConsole("y", [&file, &asked_after] { asked_after = file.calls.size(); });
  ProcessMapFile("de_sample.bsp", MemoryMapIo(&file));
  *clean_text = PrintedText();
  return asked_after;
}

TEST(FaultInjection, EveryCallOfACorrectionFailingInTurn) {
  MemoryMapFile clean;
  clean.bytes = SampleMap();
  const std::vector<std::uint8_t> before = clean.bytes;
  RunOn(clean);
  const std::vector<std::uint8_t> corrected = clean.bytes;
  const std::size_t call_count = clean.calls.size();
  ASSERT_GT(call_count, 10u);
  std::string clean_text;
  const std::size_t asked_after = CallsBeforeTheQuestion(before, &clean_text);
  const std::string question = "Write the corrected nav file? (Y/N)\n";
  const std::size_t question_end = clean_text.find(question) + question.size();
  ASSERT_GT(asked_after, 5u);
  // The recorded length is written by the first write, after its seek.
  // Everything after belongs to the CRC-32 fields, the sync, the read-back,
  // and the close, made with a second handle held through the path check.
  // Before the writes the path is examined and the map measured.
  const std::size_t length_write = CallAfter(clean.calls, 0, IoCall::kWrite);
  const std::size_t identify = CallAfter(clean.calls, 0, IoCall::kIdentify);
  const std::size_t sync = CallAfter(clean.calls, 0, IoCall::kSync);
  const std::size_t duplicate = CallAfter(clean.calls, 0, IoCall::kDuplicate);
  const std::size_t close = CallAfter(clean.calls, 0, IoCall::kClose);
  ASSERT_EQ(CallAfter(clean.calls, identify, IoCall::kCheckPath), identify + 1);
  ASSERT_EQ(close, duplicate + 1);
  ASSERT_EQ(CallAfter(clean.calls, close, IoCall::kCheckPath), close + 1);
  ASSERT_EQ(CallAfter(clean.calls, close + 1, IoCall::kClose), call_count);
  const std::set<std::size_t> fields = FieldBytes(before);

  std::set<IoCall> kinds_failed;
  RunWithEachCallFailing(
      before, call_count,
      [&](const MemoryMapFile& file, std::size_t k, bool, const std::string& printed) {
        kinds_failed.insert(file.calls[k - 1]);
        ASSERT_FALSE(printed.empty());
        EXPECT_EQ(printed.back(), '\n');
        // Never "Done." once a call has failed.
        EXPECT_EQ(printed.find("Done."), std::string::npos) << printed;
        auto ends_with = [&printed](const std::string& end) {
          return printed.size() >= end.size() &&
                 printed.compare(printed.size() - end.size(), end.size(), end) == 0;
        };
        if (k == 1) {
          EXPECT_EQ(printed, "Cannot open de_sample.bsp for read.\n");
        } else if (k < identify || k == identify + 2) {
          // Every read, seek and measure up to the question, those made
          // again after it, and the measure before the first write: the
          // run's lines until then, each whole, then why it ends, and the
          // map as it was.
          ASSERT_TRUE(ends_with(kReadFailed)) << printed;
          const std::string until = printed.substr(0, printed.size() - std::strlen(kReadFailed));
          EXPECT_EQ(clean_text.compare(0, until.size(), until), 0) << printed;
          EXPECT_TRUE(until.empty() || until.back() == '\n') << printed;
          if (k > asked_after) {
            EXPECT_EQ(until.size(), question_end) << printed;
          } else {
            EXPECT_LT(until.size(), question_end) << printed;
          }
          EXPECT_EQ(file.bytes, before);
          for (IoCall call : file.calls) EXPECT_NE(call, IoCall::kWrite);
        } else if (k == identify || k == identify + 1) {
          EXPECT_TRUE(ends_with(question + kNotExamined)) << printed;
          EXPECT_EQ(file.bytes, before);
        } else if (k + 1 >= length_write && k <= length_write) {
          EXPECT_TRUE(ends_with(question +
                                "Error writing updated nav file.\n"
                                "Make sure the disk can be written, then run Pakmender again.\n"))
              << printed;
        } else if (k > length_write && k < sync) {
          EXPECT_TRUE(ends_with("Writing new CRC...\n" + std::string(kCrcWriteFailed))) << printed;
        } else if ((k >= sync && k < duplicate) || k == close || k == call_count) {
          // The sync, a call of the read-back, or either close.
          EXPECT_TRUE(ends_with("Writing new CRC...\n" + std::string(kNotConfirmed))) << printed;
          EXPECT_EQ(file.bytes, corrected);
        } else {
          // No second handle, or the path check after the close.
          EXPECT_TRUE(ends_with("Writing new CRC...\n" + std::string(kPathNotExaminedAfter)))
              << printed;
          EXPECT_EQ(file.bytes, corrected);
        }
        // The map keeps its length and changes only in fields written.
        ASSERT_EQ(file.bytes.size(), before.size());
        for (std::size_t i = 0; i < before.size(); ++i) {
          if (file.bytes[i] != before[i]) {
            EXPECT_TRUE(fields.count(i)) << "byte " << i << " changed";
          }
        }
      });
  // Every kind of call the correction makes was made to fail.
  EXPECT_EQ(kinds_failed,
            (std::set<IoCall>{IoCall::kOpen, IoCall::kSeek, IoCall::kSeekEnd, IoCall::kRead,
                              IoCall::kWrite, IoCall::kSync, IoCall::kClose, IoCall::kDuplicate,
                              IoCall::kIdentify, IoCall::kCheckPath}));
}

// A read refused for another program's lock says to close that program;
// a failure the system gives no text for has no line of it.
TEST(FaultInjection, AFailedReadsLinesByItsReason) {
  const struct {
    const char* what;
    const char* reason;
    bool locked;
    const char* lines;
  } cases[] = {
      {"locked",
       "The process cannot access the file because another process has locked a "
       "portion of the file",
       true,
       "Cannot read de_sample.bsp.\n"
       "The system says: The process cannot access the file because another process has locked "
       "a portion of the file.\n"
       "Nothing was written. Close the program using the map, then run Pakmender again.\n"},
      {"no text", "", false,
       "Cannot read de_sample.bsp.\n"
       "Nothing was written. Check the disk or network drive, then run Pakmender again.\n"},
      {"a text to escape", "Odd\x1b[2J", false,
       "Cannot read de_sample.bsp.\n"
       "The system says: Odd\\x1B[2J.\n"
       "Nothing was written. Check the disk or network drive, then run Pakmender again.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryMapFile file;
    file.bytes = SampleMap();
    file.fail_at = 3;  // the header's read, after its seek
    file.fail_reason = c.reason;
    file.fail_locked = c.locked;
    RunOn(file);
    ASSERT_EQ(file.calls[2], IoCall::kRead);
    EXPECT_EQ(PrintedText(), std::string("Reading de_sample.bsp...\n") + c.lines);
  }
}

// A call that fails outright before the question ends the run with the
// one message of the step it failed in: the output is the clean run's
// lines up to that step, then that message, and nothing is asked.
TEST(FaultInjection, ACallFailingBeforeTheQuestionEndsTheRun) {
  const std::vector<std::uint8_t> sample = SampleMap();
  MemoryMapFile clean;
  clean.bytes = sample;
  std::size_t asked_after = 0;  // the calls made before the question
  ResetScriptedConsole("y", [&clean, &asked_after] {
    if (asked_after == 0) asked_after = clean.calls.size();
  });
  ProcessMapFile("de_sample.bsp", MemoryMapIo(&clean));
  const std::string clean_text = PrintedText();
  ASSERT_GT(asked_after, 5u);
  RunWithEachCallFailing(
      sample, asked_after,
      [&](const MemoryMapFile& file, std::size_t k, bool, const std::string& printed) {
        ASSERT_FALSE(printed.empty());
        // The clean run's lines, each whole, then why the run ends: the
        // open's one line, or the lines of a failed read.
        const std::string why =
            k == 1 ? printed.substr(printed.rfind('\n', printed.size() - 2) + 1) : kReadFailed;
        ASSERT_GE(printed.size(), why.size()) << printed;
        const std::size_t last_line = printed.size() - why.size();
        EXPECT_EQ(printed.substr(last_line), why);
        EXPECT_EQ(printed.substr(0, last_line), clean_text.substr(0, last_line));
        EXPECT_NE(printed.substr(last_line),
                  clean_text.substr(last_line, printed.size() - last_line));
        EXPECT_EQ(printed.find("(Y/N)"), std::string::npos) << printed;
        EXPECT_EQ(file.bytes, sample);
        for (IoCall call : file.calls) EXPECT_NE(call, IoCall::kWrite);
      });
}

// What the run says after the yes, the first that holds of: a write
// failed; the sync, a read of the read-back or the close failed; the map
// read back is not the one written; its path could not be examined; its
// path names another file or none. Faults and changes come at a call
// counted from the calls of a run without them.
TEST(FaultInjection, TheOutcomeAfterTheYes) {
  MemoryMapFile clean;
  clean.bytes = SampleMap();
  const std::vector<std::uint8_t> before = clean.bytes;
  RunOn(clean);
  const std::vector<std::uint8_t> corrected = clean.bytes;
  const std::vector<IoCall>& calls = clean.calls;
  const std::size_t length_write = CallAfter(calls, 0, IoCall::kWrite);
  const std::size_t local_write = CallAfter(calls, length_write, IoCall::kWrite);
  const std::size_t central_write = CallAfter(calls, local_write, IoCall::kWrite);
  const std::size_t identify = CallAfter(calls, 0, IoCall::kIdentify);
  const std::size_t sync = CallAfter(calls, 0, IoCall::kSync);
  const std::size_t measure_back = CallAfter(calls, sync, IoCall::kSeekEnd);
  const std::size_t read_back = CallAfter(calls, sync, IoCall::kRead);
  const std::size_t close = CallAfter(calls, 0, IoCall::kClose);
  std::size_t last_read_back = read_back;
  for (std::size_t k = read_back; k < close; ++k) {
    if (calls[k - 1] == IoCall::kRead) last_read_back = k;
  }
  const std::size_t check_after = CallAfter(calls, close, IoCall::kCheckPath);
  const std::size_t local = FindHeader(before, "PK\x03\x04", 30);
  const std::size_t data = NavDataAt(before, local);
  // A byte of the nav's body, which no correction writes.
  const std::size_t body_byte = data + 20;

  // What the map holds afterwards: the correction, the map as it was, the
  // correction with the change, or the correction but the central CRC-32.
  enum class Then { kWritten, kUnchanged, kAsChanged, kCentralCrcOld };
  const std::size_t central_crc = FindHeader(before, "PK\x01\x02", 46) + 16;
  using Change = std::function<void(std::vector<std::uint8_t>&)>;
  const Change none;
  const Change flip = [body_byte](auto& bytes) { bytes[body_byte] ^= 0x10; };
  const Change cut = [](auto& bytes) { bytes.pop_back(); };
  const Change append = [](auto& bytes) { bytes.push_back(0); };
  const std::string writes =
      "Wrote updated nav file.\nCalculating new CRC...\nWriting new CRC...\n";
  const struct {
    const char* what;
    std::size_t fail;        // the call that fails, or 0
    std::size_t fail_again;  // a second one, or 0
    std::size_t change_at;   // the call at which change is made, or 0
    Change change;
    bool replaced;  // another file takes the path at the close
    std::string last_lines;
    Then then;
  } cases[] = {
      {"the sync fails", sync, 0, 0, none, false, writes + kNotConfirmed, Then::kWritten},
      {"the close fails", close, 0, 0, none, false, writes + kNotConfirmed, Then::kWritten},
      {"a read of the read-back fails", read_back, 0, 0, none, false, writes + kNotConfirmed,
       Then::kWritten},
      {"the read-back's measure fails", measure_back, 0, 0, none, false, writes + kNotConfirmed,
       Then::kWritten},
      {"a nav byte changed at the sync", 0, 0, sync, flip, false, writes + kChangedWhileWritten,
       Then::kAsChanged},
      {"a nav byte changed at the length write", 0, 0, length_write, flip, false,
       writes + kChangedWhileWritten, Then::kAsChanged},
      {"a nav byte changed at the local CRC-32 write", 0, 0, local_write, flip, false,
       writes + kChangedWhileWritten, Then::kAsChanged},
      {"a nav byte changed at the central CRC-32 write", 0, 0, central_write, flip, false,
       writes + kChangedWhileWritten, Then::kAsChanged},
      {"the map cut short at the sync", 0, 0, sync, cut, false, writes + kChangedWhileWritten,
       Then::kAsChanged},
      {"the map cut short after the read-back measured it", 0, 0, read_back, cut, false,
       writes + kChangedWhileWritten, Then::kAsChanged},
      {"a byte appended before the read-back's last read", 0, 0, last_read_back, append, false,
       writes + kChangedWhileWritten, Then::kAsChanged},
      {"the path examined after the close fails", check_after, 0, 0, none, false,
       writes + kPathNotExaminedAfter, Then::kWritten},
      {"another file at the path after the close", 0, 0, 0, none, true, writes + kMoved,
       Then::kWritten},
      {"the identity cannot be had", identify, 0, 0, none, false,
       "Write the corrected nav file? (Y/N)\n" + std::string(kNotExamined), Then::kUnchanged},
      {"the path examined before the writes fails", identify + 1, 0, 0, none, false,
       "Write the corrected nav file? (Y/N)\n" + std::string(kNotExamined), Then::kUnchanged},
      // Where more than one holds, the first wins.
      {"the sync fails and a nav byte changed", sync, 0, sync, flip, false, writes + kNotConfirmed,
       Then::kAsChanged},
      {"a CRC-32 write fails and so does the close", central_write, close, 0, none, false,
       writes + kCrcWriteFailed, Then::kCentralCrcOld},
      {"a nav byte changed and the path not examined", check_after, 0, sync, flip, false,
       writes + kChangedWhileWritten, Then::kAsChanged},
      {"a nav byte changed and another file at the path", 0, 0, sync, flip, true,
       writes + kChangedWhileWritten, Then::kAsChanged},
      {"the path not examined and another file there", check_after, 0, 0, none, true,
       writes + kPathNotExaminedAfter, Then::kWritten},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryMapFile file;
    file.bytes = before;
    file.fail_at = c.fail;
    file.fail_again_at = c.fail_again;
    if (c.replaced) file.replace_at = IoCall::kClose;
    std::vector<std::uint8_t> expected = c.then == Then::kUnchanged ? before : corrected;
    if (c.then == Then::kCentralCrcOld) {
      std::copy_n(before.begin() + static_cast<std::ptrdiff_t>(central_crc), 4,
                  expected.begin() + static_cast<std::ptrdiff_t>(central_crc));
    }
    if (c.change) {
      if (c.then == Then::kAsChanged) c.change(expected);
      file.before_call = [&c](MemoryMapFile& f, IoCall) {
        if (f.calls.size() == c.change_at) c.change(f.bytes);
      };
    }
    RunOn(file);
    const std::string& printed = PrintedText();
    ASSERT_GE(printed.size(), c.last_lines.size()) << printed;
    EXPECT_EQ(printed.substr(printed.size() - c.last_lines.size()), c.last_lines);
    // A change made meanwhile stands beside the bytes written.
    EXPECT_EQ(file.bytes, expected);
    EXPECT_FALSE(file.open);
  }
}

// A correction whose CRC-32 writes fail leaves the new length beside a
// stale CRC-32; the next run with a yes writes the CRC-32 alone and leaves
// exactly the map that a clean run does.
TEST(FaultInjection, ASecondRunFinishesACorrectionWhoseCrcWriteFailed) {
  MemoryMapFile clean;
  clean.bytes = SampleMap();
  const std::vector<std::uint8_t> before = clean.bytes;
  RunOn(clean);
  const std::vector<std::uint8_t> corrected = clean.bytes;
  std::vector<std::size_t> writes;  // 1-based, like fail_at
  for (std::size_t k = 0; k < clean.calls.size(); ++k) {
    if (clean.calls[k] == IoCall::kWrite) writes.push_back(k + 1);
  }
  ASSERT_EQ(writes.size(), 3u);
  for (bool fail_short : {false, true}) {
    for (std::size_t failing : {writes[1], writes[2]}) {
      SCOPED_TRACE(testing::Message() << "call " << failing << (fail_short ? " short" : ""));
      MemoryMapFile file;
      file.bytes = before;
      file.fail_at = failing;
      file.fail_short = fail_short;
      RunOn(file);
      ASSERT_NE(PrintedText().find(kCrcWriteFailed), std::string::npos);
      ASSERT_NE(file.bytes, corrected);

      MemoryMapFile again;
      again.bytes = file.bytes;
      RunOn(again);
      const std::string& printed = PrintedText();
      // With the local CRC-32 not written, or written in part, neither field
      // holds the new CRC-32: the old one tells the length it was made for.
      const std::string shown =
          failing == writes[1]
              ? "Its CRC is the one for a stored length of 1100 bytes.\n"
                "Press Y only if a Pakmender run on this map was cut short; otherwise press N.\n"
              : "";
      EXPECT_NE(printed.find("Stored nav file has the right length, but its CRC does not match "
                             "its data.\n" +
                             shown +
                             "Write the corrected CRC? (Y/N)\n"
                             "Writing new CRC...\nDone.\n"),
                std::string::npos)
          << printed;
      EXPECT_EQ(printed.find("Wrote updated nav file."), std::string::npos) << printed;
      EXPECT_EQ(again.bytes, corrected);

      // And a third run finds nothing to do.
      MemoryMapFile third;
      third.bytes = again.bytes;
      RunOn(third);
      EXPECT_NE(PrintedText().find("Stored nav file is already correct.\n"), std::string::npos);
      for (IoCall call : third.calls) EXPECT_NE(call, IoCall::kWrite);
    }
  }
}

// The correction of the CRC-32 alone, with each of its calls failing in
// turn: it reads the whole data before the question too. A failure is never
// "Done.", and only the two CRC-32 fields may change.
TEST(FaultInjection, EveryCallOfACrcCorrectionFailingInTurn) {
  MemoryMapFile clean;
  clean.bytes = SampleMap();
  const std::vector<std::uint8_t> before = clean.bytes;
  RunOn(clean);
  const std::vector<std::uint8_t> corrected = clean.bytes;
  // The new length alone, as a run cut short after its first write leaves
  // the map.
  std::vector<std::uint8_t> cut_short = before;
  const std::set<std::size_t> fields = FieldBytes(before);
  // The sample's nav is of version 16: its recorded length lies at data + 12.
  const std::size_t local = FindHeader(before, "PK\x03\x04", 30);
  const std::size_t data = NavDataAt(before, local);
  std::copy(corrected.begin() + static_cast<std::ptrdiff_t>(data + 12),
            corrected.begin() + static_cast<std::ptrdiff_t>(data + 16),
            cut_short.begin() + static_cast<std::ptrdiff_t>(data + 12));

  MemoryMapFile finished;
  finished.bytes = cut_short;
  RunOn(finished);
  ASSERT_EQ(finished.bytes, corrected) << PrintedText();
  const std::size_t call_count = finished.calls.size();
  RunWithEachCallFailing(
      cut_short, call_count,
      [&](const MemoryMapFile& file, std::size_t, bool, const std::string& printed) {
        EXPECT_EQ(printed.find("Wrote updated nav file."), std::string::npos) << printed;
        EXPECT_EQ(printed.find("Done."), std::string::npos) << printed;
        ASSERT_EQ(file.bytes.size(), cut_short.size());
        for (std::size_t i = 0; i < cut_short.size(); ++i) {
          if (file.bytes[i] != cut_short[i]) {
            EXPECT_TRUE(fields.count(i) && (i < data + 12 || i >= data + 16))
                << "byte " << i << " changed";
          }
        }
      });
}

// Another program changes the map while the question waits; after the yes
// nothing may be written.
TEST(FaultInjection, AMapChangedAtTheQuestionIsNotWritten) {
  const std::vector<std::uint8_t> sample = SampleMap();
  const std::size_t local = FindHeader(sample, "PK\x03\x04", 30);
  const std::size_t central = FindHeader(sample, "PK\x01\x02", 46);
  const std::size_t data = NavDataAt(sample, local);
  std::size_t end = sample.size() - 22;
  while (std::memcmp(sample.data() + end, "PK\x05\x06", 4) != 0) --end;
  // The first entry's central record: the directory begins with it.
  auto le32 = [&sample](std::size_t at) {
    std::size_t value = 0;
    for (std::size_t i = 4; i-- > 0;) value = (value << 8) | sample[at + i];
    return value;
  };
  const std::size_t lump = le32(648);
  const std::size_t other_central = lump + le32(end + 16);
  ASSERT_EQ(std::memcmp(sample.data() + other_central, "PK\x01\x02", 4), 0);
  ASSERT_NE(other_central, central);
  using Change = std::function<void(std::vector<std::uint8_t>&)>;
  auto flip = [](std::size_t at) {
    return Change([at](std::vector<std::uint8_t>& bytes) { bytes[at] ^= 0x10; });
  };
  const Change unchanged = [](auto&) {};
  const struct {
    const char* what;
    Change change;
    bool replaced = false;  // another file at the path, or none
  } cases[] = {
      {"another file renamed over the path", unchanged, true},
      {"another file renamed over the path, the old one cut", [](auto& bytes) { bytes.pop_back(); },
       true},
      {"grown by 1000 bytes", [](auto& bytes) { bytes.resize(bytes.size() + 1000); }},
      {"cut inside the central directory", [central](auto& bytes) { bytes.resize(central + 20); }},
      {"cut by one byte", [](auto& bytes) { bytes.pop_back(); }},
      {"lump 40's offset", flip(648)},
      {"lump 40's descriptor, past its length", flip(660)},
      {"the end record's directory offset", flip(end + 16)},
      {"the nav's central record", flip(central + 12)},
      {"the nav's name in the central record", flip(central + 46 + 3)},
      {"the nav's local header", flip(local + 10)},
      {"the nav's name in the local header", flip(local + 30 + 3)},
      {"the nav header's version", flip(data + 4)},
      {"the recorded length", flip(data + 12)},
      // Nothing that the run read may change unseen, in or out of the
      // records it is about to write.
      {"another entry's central record made to share the nav's local header",
       [other_central, local, lump](auto& bytes) {
         const std::size_t offset = local - lump;
         bytes[other_central + 42] = static_cast<std::uint8_t>(offset);
         bytes[other_central + 43] = static_cast<std::uint8_t>(offset >> 8);
       }},
      {"a byte of another central record", flip(other_central + 12)},
      {"a byte of the nav's body", flip(data + 20)},
      {"a byte of the BSP header outside lump 40", flip(8 + 16 * 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryMapFile file;
    file.bytes = sample;
    std::vector<std::uint8_t> changed = sample;
    c.change(changed);
    ResetScriptedConsole("y", [&file, &changed, &c] {
      file.bytes = changed;
      file.replaced = c.replaced;
    });
    ProcessMapFile("de_sample.bsp", MemoryMapIo(&file));
    const std::string expected = "Write the corrected nav file? (Y/N)\n" + std::string(kChanged);
    const std::string& printed = PrintedText();
    ASSERT_GE(printed.size(), expected.size()) << printed;
    EXPECT_EQ(printed.substr(printed.size() - expected.size()), expected);
    EXPECT_EQ(file.bytes, changed);
    for (IoCall call : file.calls) EXPECT_NE(call, IoCall::kWrite);
  }
}

// Another file takes the path while the correction is written: the writes
// went to the file that was read, and the run must not say "Done." of the
// one now at the path.
TEST(FaultInjection, AMapReplacedWhileWrittenIsNotDone) {
  for (const IoCall at : {IoCall::kWrite, IoCall::kSync}) {
    SCOPED_TRACE(at == IoCall::kWrite ? "at the first write" : "at the sync");
    MemoryMapFile file;
    file.bytes = SampleMap();
    file.replace_at = at;
    RunOn(file);
    EXPECT_TRUE(file.replaced);
    const std::string expected =
        "Write the corrected nav file? (Y/N)\n"
        "Wrote updated nav file.\nCalculating new CRC...\nWriting new CRC...\n"
        "Map file was moved or replaced while it was being written: Pakmender did not write the "
        "file now at its path.\n";
    const std::string& printed = PrintedText();
    ASSERT_GE(printed.size(), expected.size()) << printed;
    EXPECT_EQ(printed.substr(printed.size() - expected.size()), expected);
    EXPECT_FALSE(file.open);
  }
}

TEST(FaultInjection, ProgramStatusIsZeroWhateverFails) {
  // The entry point on a path that cannot be opened and on the usage line.
  ResetScriptedConsole("");
  const char* usage[] = {"pakmender", nullptr};
  EXPECT_EQ(RunPakmender(1, usage), 0);
  const char* missing[] = {"pakmender", "/nonexistent/dir/map.bsp", nullptr};
  EXPECT_EQ(RunPakmender(2, missing), 0);
  EXPECT_EQ(PrintedText().substr(PrintedText().size() - 20), "Press a key to exit\n");
}

// Each reason an open can give, and the line the run prints after "Cannot
// open" for it: for another failure the system's text, shown as the
// terminal may show it, and none where the system gives none.
TEST(FaultInjection, EachReasonAnOpenFails) {
  const struct {
    MapOpenResult reason;
    const char* system_text;
    const char* line;
  } cases[] = {
      {MapOpenResult::kNoFile, "", "There is no file at that path.\n"},
      {MapOpenResult::kFolder, "", "That is a folder, not a map file.\n"},
      {MapOpenResult::kNotWritable, "",
       "The map is read-only, or this user may not open it for writing.\n"},
      {MapOpenResult::kInUse, "",
       "Another program has the map open: close it (the game, an editor or a packing tool) and "
       "run Pakmender again.\n"},
      {MapOpenResult::kNotAFile, "", "That is not a map file: give Pakmender a map file.\n"},
      {MapOpenResult::kOtherFailure, "File name too long",
       "The system says: File name too long.\n"},
      {MapOpenResult::kOtherFailure, "Odd\x1b[2J", "The system says: Odd\\x1B[2J.\n"},
      {MapOpenResult::kOtherFailure, "", ""},
  };
  for (const auto& c : cases) {
    MemoryMapFile file;
    file.bytes = SampleMap();
    file.fail_at = 1;
    file.open_failure = c.reason;
    file.open_failure_reason = c.system_text;
    RunOn(file);
    EXPECT_EQ(PrintedText(), std::string("Cannot open de_sample.bsp for read.\n") + c.line);
    EXPECT_EQ(file.calls, std::vector<IoCall>{IoCall::kOpen});
  }
}

// The bytes read before the question are kept for the check after it; a
// run that cannot keep them all asks nothing and writes nothing, whichever
// of them cannot be kept. A run that asks nothing says nothing of it.
TEST(FaultInjection, AllocationFailureInTheReadLog) {
  MemoryMapFile clean;
  clean.bytes = SampleMap();
  const std::vector<std::uint8_t> before = clean.bytes;
  g_nothrow_allocations = 0;
  RunOn(clean);
  const int allocations = g_nothrow_allocations;
  // The header, the directory, the nav's headers and its data at least.
  ASSERT_GE(allocations, 5);
  MemoryMapFile finished;
  finished.bytes = clean.bytes;
  g_nothrow_allocations = 0;
  RunOn(finished);
  const int allocations_when_correct = g_nothrow_allocations;
  ASSERT_GE(allocations_when_correct, 5);
  for (int failing = 1; failing <= allocations; ++failing) {
    SCOPED_TRACE(failing);
    MemoryMapFile file;
    file.bytes = before;
    g_nothrow_allocations = 0;
    g_fail_nothrow_allocation = failing;
    RunOn(file);
    g_fail_nothrow_allocation = 0;
    const std::string& printed = PrintedText();
    const std::string expected =
        "BSP length stored in nav file is 1100 bytes.\n"
        "Not enough memory to keep the nav file for the check after the answer: close other "
        "programs and run Pakmender again.\n";
    ASSERT_GE(printed.size(), expected.size());
    EXPECT_EQ(printed.substr(printed.size() - expected.size()), expected);
    EXPECT_EQ(file.bytes, before);
    for (IoCall call : file.calls) EXPECT_NE(call, IoCall::kWrite);
  }
  for (int failing = 1; failing <= allocations_when_correct; ++failing) {
    SCOPED_TRACE(failing);
    MemoryMapFile file;
    file.bytes = clean.bytes;
    g_nothrow_allocations = 0;
    g_fail_nothrow_allocation = failing;
    RunOn(file);
    g_fail_nothrow_allocation = 0;
    const std::string& printed = PrintedText();
    const std::string expected = "Stored nav file is already correct.\n";
    ASSERT_GE(printed.size(), expected.size());
    EXPECT_EQ(printed.substr(printed.size() - expected.size()), expected);
  }
}

TEST(FaultInjection, AllocationFailureInTheDirectoryReader) {
  // The first nothrow array is the directory's rows, the next ones the names.
  for (int failing = 1; failing <= 3; ++failing) {
    SCOPED_TRACE(failing);
    MemoryMapFile file;
    file.bytes = SampleMap();
    const std::vector<std::uint8_t> before = file.bytes;
    g_nothrow_array_allocations = 0;
    g_fail_nothrow_array_allocation = failing;
    RunOn(file);
    g_fail_nothrow_array_allocation = 0;
    const std::string& printed = PrintedText();
    const std::string expected =
        "3 entries in the Pakfile directory.\n"
        "Not enough memory to read the Pakfile directory.\n";
    ASSERT_GE(printed.size(), expected.size());
    EXPECT_EQ(printed.substr(printed.size() - expected.size()), expected);
    EXPECT_EQ(file.bytes, before);
  }
}

// Any allocation failing in turn, the read log's own list among them:
// the run ends with a message, never by an exception, and writes nothing
// unless it then says that the correction is not confirmed.
TEST(FaultInjection, EveryAllocationFailingInTurn) {
  const std::vector<std::uint8_t> before = SampleMap();
  // A first run makes the allocations made once in a process (a first
  // message, say), so that the next makes only those of every run.
  for (int warm = 0; warm < 2; ++warm) {
    MemoryMapFile first;
    first.bytes = before;
    RunOn(first);
  }
  MemoryMapFile clean;
  clean.bytes = before;
  g_allocations = 0;
  RunOn(clean);
  const int allocations = g_allocations;
  ASSERT_GT(allocations, 10);
  const std::string kept =
      "Not enough memory to keep the nav file for the check after the answer: close other "
      "programs and run Pakmender again.\n";
  const std::string directory = "Not enough memory to read the Pakfile directory.\n";
  const std::string other =
      "Not enough memory; nothing was written. Close programs and run Pakmender again.\n";
  std::set<std::string> endings;
  for (int failing = 1; failing <= allocations; ++failing) {
    SCOPED_TRACE(failing);
    MemoryMapFile file;
    file.bytes = before;
    ResetScriptedConsole("y");
    g_allocations = 0;
    g_fail_allocation = failing;
    ProcessMapFile("de_sample.bsp", MemoryMapIo(&file));
    g_fail_allocation = 0;
    const std::string& printed = PrintedText();
    bool known = false;
    for (const std::string& ending : {kept, directory, other, std::string(kNotConfirmed)}) {
      if (printed.size() >= ending.size() &&
          printed.compare(printed.size() - ending.size(), ending.size(), ending) == 0) {
        known = true;
        endings.insert(ending);
        if (ending != kNotConfirmed) {
          EXPECT_EQ(file.bytes, before);
          for (IoCall call : file.calls) EXPECT_NE(call, IoCall::kWrite);
        }
      }
    }
    EXPECT_TRUE(known) << printed;
    EXPECT_EQ(printed.find("Done."), std::string::npos) << printed;
  }
  // The log's list, the run's own work and the writes' part each met one.
  EXPECT_TRUE(endings.count(kept));
  EXPECT_TRUE(endings.count(other));
  EXPECT_TRUE(endings.count(kNotConfirmed));
}

}  // namespace

}  // namespace pakmender
