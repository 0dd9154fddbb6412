// Runs the whole map run over the input as a map file and answers yes. Aborts
// when the map changes in length, when a byte other than the recorded length
// and the two CRC-32 fields changes, when a changed byte lies outside lump
// 40 or in another part of the map (the BSP header, the end record, another
// entry's records or data), when those fields do not hold the corrected
// length and the CRC-32 of the entry's data as it stands after a
// correction, or when "Done." is printed without a completed correction. Inputs are mutated by
// zip_record_mutator.cc as well as by libFuzzer's own byte mutations.
//
// The fields are located by a reader of its own below, kept deliberately
// simple and independent of the program's.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "map/map_run.h"
#include "memory_map_io.h"
#include "scripted_console.h"

namespace {

std::uint32_t U32(const std::vector<std::uint8_t>& b, std::int64_t at) {
  if (at < 0 || static_cast<std::size_t>(at) + 4 > b.size()) return 0;
  const std::uint8_t* p = b.data() + at;
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint32_t U16(const std::vector<std::uint8_t>& b, std::int64_t at) {
  if (at < 0 || static_cast<std::size_t>(at) + 2 > b.size()) return 0;
  const std::size_t i = static_cast<std::size_t>(at);
  return static_cast<std::uint32_t>(b[i]) | (static_cast<std::uint32_t>(b[i + 1]) << 8);
}

std::uint32_t BitwiseCrc32(const std::uint8_t* data, std::size_t length) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
  }
  return ~crc;
}

bool IsNavName(const std::uint8_t* name, std::size_t length) {
  std::size_t dot = length;
  for (std::size_t i = 0; i < length; ++i) {
    if (name[i] == '.') dot = i;
  }
  if (dot == length || length - dot != 4) return false;
  const char* ext = ".nav";
  for (std::size_t i = 0; i < 4; ++i) {
    std::uint8_t c = name[dot + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<std::uint8_t>(c + 32);
    if (c != ext[i]) return false;
  }
  return true;
}

struct Fields {
  std::int64_t length_at, local_crc_at, central_crc_at, data_at;
  std::uint32_t size;
};

// Byte ranges, from first up to end (not included).
struct Span {
  std::int64_t first, end;
};

bool IsNamedAfterFuzzMap(const std::uint8_t* name, std::size_t length) {
  static const char kWanted[] = "maps/fuzz.nav";
  if (length != sizeof kWanted - 1) return false;
  for (std::size_t i = 0; i < length; ++i) {
    std::uint8_t c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<std::uint8_t>(c + 32);
    if (c == '\\') c = '/';
    if (c != static_cast<std::uint8_t>(kWanted[i])) return false;
  }
  return true;
}

// Locates, the way the map's format defines them, the three fields of the
// nav entry the game would load (the one named maps/fuzz.nav, else the
// first), and the spans of every other part of the map: the BSP header, the
// end record, and each other entry's central record and local part (local
// header, name, extra field and data). Only called after a correction, so
// the map is well formed wherever the correction looked.
bool LocateFields(const std::vector<std::uint8_t>& map, Fields* fields, std::vector<Span>* others) {
  const std::int64_t lump = static_cast<std::int32_t>(U32(map, 648));
  const std::int64_t lump_length = static_cast<std::int32_t>(U32(map, 652));
  const auto map_size = static_cast<std::int64_t>(map.size());
  std::int64_t end = -1;
  for (std::int64_t p = std::min(lump + lump_length - 22, map_size - 4); p >= lump && p >= 0; --p) {
    if (U32(map, p) == 0x06054B50) {
      end = p;
      break;
    }
  }
  if (end < 0) return false;
  const std::uint32_t count = U16(map, end + 10);
  struct Record {
    std::int64_t header;
    bool nav, named;
  };
  std::vector<Record> records;
  std::int64_t header = lump + U32(map, end + 16);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t name_length = U16(map, header + 28);
    if (header < 0 || header + 46 + name_length > map_size) return false;
    const std::uint8_t* name = map.data() + header + 46;
    records.push_back(
        {header, IsNavName(name, name_length), IsNamedAfterFuzzMap(name, name_length)});
    header += 46 + name_length + U16(map, header + 30) + U16(map, header + 32);
  }
  std::size_t chosen = records.size();
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].nav && chosen == records.size()) chosen = i;
    if (records[i].nav && records[i].named) {
      chosen = i;
      break;
    }
  }
  if (chosen == records.size()) return false;

  others->clear();
  others->push_back({0, 1036});
  others->push_back({end, end + 22});
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::int64_t at = records[i].header;
    const std::int64_t local = lump + U32(map, at + 42);
    if (i == chosen) {
      const std::int64_t data = local + 30 + U16(map, local + 26) + U16(map, local + 28);
      const std::int32_t version = static_cast<std::int32_t>(U32(map, data + 4));
      fields->data_at = data;
      fields->size = U32(map, at + 24);
      fields->length_at = data + (version >= 10 ? 12 : 8);
      fields->local_crc_at = local + 14;
      fields->central_crc_at = at + 16;
      continue;
    }
    others->push_back({at, at + 46 + U16(map, at + 28) + U16(map, at + 30) + U16(map, at + 32)});
    const bool readable = local >= 0 && local + 30 <= map_size;
    others->push_back({local, readable ? local + 30 + U16(map, local + 26) + U16(map, local + 28) +
                                             U32(map, at + 20)
                                       : local + 30});
  }
  return true;
}

bool InField(std::int64_t i, std::int64_t start) { return i >= start && i < start + 4; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pakmender::MemoryMapFile file;
  file.bytes.assign(data, data + size);
  const std::vector<std::uint8_t> before = file.bytes;
  pakmender::ResetScriptedConsole("y");
  pakmender::ProcessMapFile("fuzz.bsp", pakmender::MemoryMapIo(&file));
  const std::string& printed = pakmender::PrintedText();

  if (file.bytes.size() != before.size()) std::abort();
  static const std::string kDone = "Writing new CRC...\nDone.\n";
  const bool done = printed.size() >= kDone.size() &&
                    printed.compare(printed.size() - kDone.size(), kDone.size(), kDone) == 0;
  if (!done) {
    // A line of its own: an entry's name may hold "Done." too, but never a
    // line feed, which is shown escaped.
    if (printed.find("\nDone.\n") != std::string::npos) std::abort();
    if (file.bytes != before) std::abort();  // nothing fails here, so nothing may be written
    return 0;
  }

  Fields fields;
  std::vector<Span> others;
  if (!LocateFields(before, &fields, &others)) std::abort();
  const std::int64_t lump = static_cast<std::int32_t>(U32(before, 648));
  const std::int64_t lump_end = lump + static_cast<std::int32_t>(U32(before, 652));
  for (std::size_t i = 0; i < before.size(); ++i) {
    const auto at = static_cast<std::int64_t>(i);
    if (file.bytes[i] == before[i]) continue;
    if (at < lump || at >= lump_end) std::abort();
    if (!InField(at, fields.length_at) && !InField(at, fields.local_crc_at) &&
        !InField(at, fields.central_crc_at)) {
      std::abort();
    }
    // Every other part of the map is byte for byte as it was.
    for (const Span& span : others) {
      if (at >= span.first && at < span.end) std::abort();
    }
  }
  if (U32(file.bytes, fields.length_at) != static_cast<std::uint32_t>(size)) std::abort();
  if (static_cast<std::size_t>(fields.data_at) + fields.size > size) std::abort();
  const std::uint32_t crc = BitwiseCrc32(file.bytes.data() + fields.data_at, fields.size);
  if (U32(file.bytes, fields.local_crc_at) != crc) std::abort();
  if (U32(file.bytes, fields.central_crc_at) != crc) std::abort();
  return 0;
}
