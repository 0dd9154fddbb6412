// What a file that is no map is, told by the bytes it begins with.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pakmender {

// The line that says what a file beginning with these count bytes is (a nav
// file, a compressed map, an archive, a GoldSrc map) and what to do with
// it, or null when they begin with none of the known signatures. A file
// shorter than a signature does not match it: pass only the bytes read.
const char* FileSignatureLine(const std::uint8_t* bytes, std::size_t count);

}  // namespace pakmender
