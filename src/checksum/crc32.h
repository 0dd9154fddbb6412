// The CRC-32 that ZIP stores for each entry (reflected polynomial 0xEDB88320).
// Use: Crc32Init, then Crc32Update over the data in one or more pieces, then
// Crc32Final.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pakmender {

void Crc32Init(std::uint32_t& crc);

// Folds length bytes into crc. The buffer may start at any address; no byte
// outside [data, data + length) is read.
void Crc32Update(std::uint32_t& crc, const void* data, std::size_t length);

// Turns the register into the value ZIP stores.
void Crc32Final(std::uint32_t& crc);

}  // namespace pakmender
