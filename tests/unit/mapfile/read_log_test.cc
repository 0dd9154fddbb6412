// The read log over a map held in memory: what it keeps is what the map is
// compared with afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mapfile/map_comparison.h"
#include "mapfile/map_stream.h"
#include "memory_map_io.h"

namespace pakmender {

namespace {

// What is read or measured once the log is stopped is not compared: the
// map may change there unseen, and only a change where the log was on is
// found.
TEST(MapReadLog, WhatIsReadAfterTheStopIsNotCompared) {
  using Step = std::function<void(MapStream&)>;
  using Change = std::function<void(std::vector<std::uint8_t>&)>;
  const struct {
    const char* what;
    Step after_stop;
    Change change;
  } cases[] = {
      {"a read",
       [](MapStream& stream) {
         std::uint8_t bytes[10];
         ASSERT_TRUE(ReadMapExact(stream, 50, bytes, sizeof bytes));
       },
       [](auto& bytes) { bytes[55] ^= 1; }},
      {"a block read",
       [](MapStream& stream) { ASSERT_EQ(ReadMapBlock(stream, 60, 10).count, 10u); },
       [](auto& bytes) { bytes[65] ^= 1; }},
      {"a measure",
       [](MapStream& stream) {
         std::int64_t length = 0;
         ASSERT_TRUE(MeasureMap(stream, &length));
       },
       [](auto& bytes) { bytes.push_back(0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryMapFile file;
    for (int i = 0; i < 100; ++i) file.bytes.push_back(static_cast<std::uint8_t>(i));
    const MapIo io = MemoryMapIo(&file);
    MapStream stream;
    std::string reason;
    ASSERT_EQ(OpenMapStream(io, "map", &stream, &reason), MapOpenResult::kOpened);
    StartMapReadLog(stream);
    std::uint8_t first[10];
    ASSERT_TRUE(ReadMapExact(stream, 0, first, sizeof first));
    StopMapReadLog(stream);
    c.after_stop(stream);
    c.change(file.bytes);
    EXPECT_EQ(CompareMapWithReadLog(stream, {}), MapComparison::kSame);
    // A byte that the log holds is compared.
    file.bytes[5] ^= 1;
    EXPECT_EQ(CompareMapWithReadLog(stream, {}), MapComparison::kChanged);
  }
}

}  // namespace

}  // namespace pakmender
