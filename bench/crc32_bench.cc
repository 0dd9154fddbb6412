// Throughput of zlib's CRC-32, as the program calls it, against the plain
// byte-at-a-time table rule.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "checksum/crc32.h"

namespace {

// Each entry is one byte value shifted out through eight steps, low bit first. For 128 the first
// seven shifts only bring its bit down to 1, and the eighth drops it and leaves 0xEDB88320.
std::array<std::uint32_t, 256> MakeTable() {
  std::array<std::uint32_t, 256> table = {};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    table[i] = crc;
  }
  return table;
}

// Built during static initialization, so no timed loop pays for it.
const std::array<std::uint32_t, 256> kTable = MakeTable();

std::uint32_t ByteAtATime(const std::uint8_t* data, std::size_t length) {
  std::uint32_t crc = 0xFFFFFFFF;
  // The low byte picks the entry and the other 24 bits move down, so each step needs the result of
  // the one before.
  for (std::size_t i = 0; i < length; ++i) crc = kTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::vector<std::uint8_t> Data(std::size_t size) {
  std::vector<std::uint8_t> data(size);
  // 131 is odd, so all 256 byte values occur before the pattern repeats: 7, 138, 13 and so on.
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return data;
}

// Crc32Update is zlib's crc32.
void BM_ZlibCrc32(benchmark::State& state) {
  const auto data = Data(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::uint32_t crc;
    pakmender::Crc32Init(crc);
    pakmender::Crc32Update(crc, data.data(), data.size());
    pakmender::Crc32Final(crc);
    // Without a visible use the compiler could drop the computation.
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_ByteAtATime(benchmark::State& state) {
  const auto data = Data(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ByteAtATime(data.data(), data.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_ZlibCrc32)->Arg(4 << 10)->Arg(1 << 20)->Arg(64 << 20);
BENCHMARK(BM_ByteAtATime)->Arg(4 << 10)->Arg(1 << 20)->Arg(64 << 20);

}  // namespace
