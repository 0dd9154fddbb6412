#include "checksum/crc32.h"

#include <array>

namespace pakmender {

namespace {

constexpr std::uint32_t kCrc32Polynomial = 0xEDB88320;  // reflected IEEE 802.3 polynomial

constexpr std::array<std::uint32_t, 256> MakeCrc32Table() {
  std::array<std::uint32_t, 256> table = {};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 1) != 0 ? (crc >> 1) ^ kCrc32Polynomial : crc >> 1;
    table[i] = crc;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kCrc32Table = MakeCrc32Table();
static_assert(kCrc32Table[1] == 0x77073096);
static_assert(kCrc32Table[255] == 0x2D02EF8D);

inline void ByteStep(std::uint32_t& crc, const std::uint8_t*& p) {
  crc = kCrc32Table[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
}

// Folds four bytes at once: XOR them in as a little-endian word, then shift
// the register through the table four times. Equals four byte steps.
inline void WordStep(std::uint32_t& crc, const std::uint8_t*& p) {
  crc ^= static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  p += 4;
  crc = kCrc32Table[crc & 0xFF] ^ (crc >> 8);
  crc = kCrc32Table[crc & 0xFF] ^ (crc >> 8);
  crc = kCrc32Table[crc & 0xFF] ^ (crc >> 8);
  crc = kCrc32Table[crc & 0xFF] ^ (crc >> 8);
}

// A linear map of 32-bit values over GF(2), as the images of the 32 single
// bits.
struct BitMatrix {
  std::uint32_t columns[32];
};

std::uint32_t Apply(const BitMatrix& matrix, std::uint32_t value) {
  std::uint32_t result = 0;
  for (int bit = 0; value != 0; ++bit, value >>= 1) {
    if ((value & 1) != 0) result ^= matrix.columns[bit];
  }
  return result;
}

// first after second.
BitMatrix Compose(const BitMatrix& first, const BitMatrix& second) {
  BitMatrix result = {};
  for (int bit = 0; bit < 32; ++bit) result.columns[bit] = Apply(first, second.columns[bit]);
  return result;
}

// One step back of the register over a zero bit. A step forward shifts the
// register right and XORs in the polynomial when the bit shifted out was 1;
// the polynomial's top bit is set and a right shift clears it, so the top
// bit after the step is the bit that was shifted out.
std::uint32_t StepBack(std::uint32_t crc) {
  const std::uint32_t out = crc >> 31;
  return ((out != 0 ? crc ^ kCrc32Polynomial : crc) << 1) | out;
}

}  // namespace

std::uint32_t Crc32FieldDifference(std::uint32_t crc_difference, std::uint64_t bytes_after) {
  // Init and Final cancel in the difference, which is the register's
  // difference taken forward over the field's 32 bits and then over
  // 8 * bytes_after zero bits: go back as many steps, by squaring.
  BitMatrix power = {};
  for (int bit = 0; bit < 32; ++bit) power.columns[bit] = StepBack(std::uint32_t{1} << bit);
  std::uint64_t steps = 32 + 8 * bytes_after;
  std::uint32_t value = crc_difference;
  while (steps != 0) {
    if ((steps & 1) != 0) value = Apply(power, value);
    steps >>= 1;
    if (steps != 0) power = Compose(power, power);
  }
  return value;
}

void Crc32Init(std::uint32_t& crc) { crc = 0xFFFFFFFF; }

void Crc32Update(std::uint32_t& crc, const void* data, std::size_t length) {
  const std::uint8_t* p = static_cast<const std::uint8_t*>(data);
  if (length > 7) {
    while ((reinterpret_cast<std::uintptr_t>(p) & 3) != 0) {
      ByteStep(crc, p);
      --length;
    }
    while (length >= 8) {
      WordStep(crc, p);
      WordStep(crc, p);
      length -= 8;
    }
  }
  // The last 0 to 7 bytes: single steps, and for 4 or more a final word step
  // that reads exactly the buffer's last four bytes.
  if (length >= 4) {
    for (std::size_t single = length - 4; single > 0; --single) ByteStep(crc, p);
    WordStep(crc, p);
  } else {
    for (; length > 0; --length) ByteStep(crc, p);
  }
}

void Crc32Final(std::uint32_t& crc) { crc = ~crc; }

}  // namespace pakmender
