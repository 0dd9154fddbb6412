// The CRC-32 that ZIP stores for each entry (reflected polynomial
// 0xEDB88320), computed by zlib. Use: Crc32Init, then Crc32Update over the
// data in one or more pieces, then Crc32Final.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pakmender {

void Crc32Init(std::uint32_t& crc);

// Folds length bytes into crc. The buffer may start at any address; no byte
// outside [data, data + length) is read. zlib is not instrumented by the
// sanitizers, so length must be that of a span already checked.
void Crc32Update(std::uint32_t& crc, const void* data, std::size_t length);

// Turns the register into the value ZIP stores.
void Crc32Final(std::uint32_t& crc);

// The CRC-32 of a message once four bytes in a row of it change, without a
// pass over the message: crc is its CRC-32 as it stands, field_difference
// the XOR of the old and the new four bytes read as a little-endian word,
// and bytes_after how many bytes follow them. Any bytes_after is taken.
std::uint32_t Crc32WithFieldChanged(std::uint32_t crc, std::uint32_t field_difference,
                                    std::uint64_t bytes_after);

// CRC-32 is affine: two messages of one length that differ only in four
// bytes in a row, followed by bytes_after more bytes, have CRC-32s that
// differ by a linear, one-to-one function of the four bytes' difference.
// Gives the difference (the XOR of the two fields, read as little-endian
// words) for which the CRC-32s differ by crc_difference.
std::uint32_t Crc32FieldDifference(std::uint32_t crc_difference, std::uint64_t bytes_after);

}  // namespace pakmender
