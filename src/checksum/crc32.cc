#include "checksum/crc32.h"

#include <zlib.h>

#include <algorithm>

namespace pakmender {

namespace {

constexpr std::uint32_t kCrc32Polynomial = 0xEDB88320;  // reflected IEEE 802.3 polynomial

// The most bytes handed to zlib in one call. Its lengths are 32 bits wide
// on Windows (crc32_combine's z_off_t is a 32-bit long there): a length of
// 2^31 or more reads as negative, and crc32_combine then never returns.
// Longer runs go in pieces.
constexpr std::uint64_t kZlibMaxLength = 0x7FFFFFFF;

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

std::uint32_t Crc32WithFieldChanged(std::uint32_t crc, std::uint32_t field_difference,
                                    std::uint64_t bytes_after) {
  // The difference of the two CRC-32s is that of the four bytes' difference
  // alone, with zlib's starting and final XORs taken out (the CRC-32 of
  // four zero bytes holds just those), then carried forward over the bytes
  // after the field, which do not differ: crc32_combine of it with a CRC-32
  // of 0 for those bytes.
  const unsigned char difference[4] = {static_cast<unsigned char>(field_difference),
                                       static_cast<unsigned char>(field_difference >> 8),
                                       static_cast<unsigned char>(field_difference >> 16),
                                       static_cast<unsigned char>(field_difference >> 24)};
  const unsigned char zeros[4] = {};
  uLong change = crc32(0L, difference, sizeof difference) ^ crc32(0L, zeros, sizeof zeros);
  while (bytes_after != 0) {
    const std::uint64_t piece = std::min(bytes_after, kZlibMaxLength);
    change = crc32_combine(change, 0L, static_cast<z_off_t>(piece));
    bytes_after -= piece;
  }
  return crc ^ static_cast<std::uint32_t>(change);
}

// The register is the complement of the CRC-32 so far, which is the value
// zlib carries from one piece to the next.
void Crc32Init(std::uint32_t& crc) { crc = 0xFFFFFFFF; }

void Crc32Update(std::uint32_t& crc, const void* data, std::size_t length) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uLong value = ~crc;
  while (length != 0) {
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, kZlibMaxLength));
    value = crc32(value, p, static_cast<uInt>(piece));
    p += piece;
    length -= piece;
  }
  crc = ~static_cast<std::uint32_t>(value);
}

void Crc32Final(std::uint32_t& crc) { crc = ~crc; }

}  // namespace pakmender
