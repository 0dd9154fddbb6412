// The guards over the written fields (steps 4 and 5 of a correction) on the
// bundled sample map held in memory: what they read of the map to decide.
#include "run/written_fields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "memory_map_io.h"
#include "records/bsp_header.h"
#include "run/nav_choice.h"
#include "run/nav_location.h"
#include "scripted_console.h"

namespace pakmender {

namespace {

// The sample map open, its directory read and its nav located, as the run
// has them when the guards begin; no call is counted yet, nothing printed.
class SampleGuards : public testing::Test {
 protected:
  void SetUp() override {
    std::ifstream in(PAKMENDER_SAMPLE_MAP, std::ios::binary);
    file_.bytes.assign(std::istreambuf_iterator<char>(in), {});
    ASSERT_FALSE(file_.bytes.empty()) << "cannot read " << PAKMENDER_SAMPLE_MAP;
    io_ = MemoryMapIo(&file_);
    std::string reason;
    ASSERT_EQ(OpenMapStream(io_, "de_sample.bsp", &stream_, &reason), MapOpenResult::kOpened);
    std::uint8_t header_bytes[kBspHeaderSize];
    ASSERT_TRUE(ReadMapExact(stream_, 0, header_bytes, sizeof header_bytes));
    const BspHeader header = DecodeBspHeader(header_bytes);
    std::copy(std::begin(header.lumps), std::end(header.lumps), std::begin(map_.lumps));
    map_.map_length = static_cast<std::int32_t>(file_.bytes.size());
    ASSERT_TRUE(ReadPakDirectory(stream_, map_.pakfile(), map_.map_length, &directory_));
    NavChoice choice;
    ASSERT_TRUE(FindNavEntries(directory_, "de_sample", &choice));
    index_ = choice.indices[0];
    ASSERT_TRUE(LocateNavEntry(stream_, map_, directory_.entries[index_], &nav_));
    ResetScriptedConsole("");
    file_.calls.clear();
  }

  MemoryMapFile file_;
  MapIo io_ = {};
  MapStream stream_;
  MapLayout map_ = {};
  PakDirectory directory_;
  std::size_t index_ = 0;
  LocatedNav nav_ = {};
};

// The sample's other two entries lie before the nav, their local headers
// 277 bytes apart, and either could reach the written fields through its
// name and extra field: both headers come from one block read.
TEST_F(SampleGuards, LocalHeadersThatOneBlockHoldsAreReadOnce) {
  ASSERT_EQ(directory_.count, 3u);
  // A version 16 nav: its recorded length lies at data + 12.
  const WrittenFields fields = FieldsOf(directory_.entries[index_], nav_, 12, true);
  EXPECT_TRUE(CheckWrittenFields(stream_, map_, directory_, index_, fields));
  EXPECT_EQ(file_.calls, (std::vector<IoCall>{IoCall::kSeek, IoCall::kRead}));
  EXPECT_EQ(PrintedText(), "");
}

// Only positions after the end record are searched for a signature that
// the written values could form: a field wholly before the end record,
// even one that ends where the end record begins, needs no read.
TEST_F(SampleGuards, FieldsBeforeTheEndRecordNeedNoRead) {
  const std::int64_t end = directory_.end_position;
  const struct {
    const char* what;
    std::int64_t offset;
  } cases[] = {
      {"ending where the end record begins", end - 4},
      {"ending a byte before it", end - 5},
      {"the nav's recorded length", nav_.data_position + 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    file_.calls.clear();
    const MapPatch patches[] = {{c.offset, {0x50, 0x4B, 0x05, 0x06}}};
    EXPECT_TRUE(CheckNoEndSignatureWritten(stream_, map_, directory_, patches));
    EXPECT_EQ(file_.calls, std::vector<IoCall>{});
    EXPECT_EQ(PrintedText(), "");
  }
}

}  // namespace

}  // namespace pakmender
