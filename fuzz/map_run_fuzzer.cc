// Runs the whole map run over the input as a map file (see sparse_map.h for
// inputs that stand for a longer map) and answers yes. Without "Done." the
// map must be byte for byte as it was. After "Done." the oracle requires:
// - the map's length unchanged, every changed byte inside lump 40 and in a
//   field the correction writes: the recorded length and the two CRC-32
//   fields, or for a correction of the CRC-32 alone those two only;
// - no changed byte in any record but the field's own: the BSP header, the
//   end record with the archive comment, the nav's own central record
//   (name, extra field and comment: all but its CRC-32), and every other
//   entry's central record and local part (local header, name and extra
//   field as that header gives them, and data);
// - no byte written inside another lump of the header with a length above
//   0, and no end signature formed with a written byte anywhere after the
//   end record in lump 40, where Python's zipfile, taking the last one in
//   the lump's tail, would find it;
// - the nav stored (method 0) in both of its headers, with equal sizes;
// - some stored CRC-32 of the nav before the run equal to the CRC-32 of its
//   data then, or of its data as corrected; or else the question showing a
//   length for which, in the length field, the data had the stored CRC-32;
// - the recorded length equal to the map's length and both CRC-32 fields
//   equal to the CRC-32 of the entry's data as it now stands;
// - the corrected Pakfile read again, by the reader below, to the same end
//   record, entries, names, positions and sizes, and a second run over the
//   corrected map ending in "Stored nav file is already correct." without
//   a byte written.
// Where several entries have the name the game loads, each is a nav so
// checked, each from its own block of the output, and the fields written
// are all of theirs but those of a nav that was already correct.
// Inputs are mutated by zip_record_mutator.cc as well as by libFuzzer's own
// byte mutations.
//
// The records are found by a reader of its own below, kept deliberately
// simple and independent of the program's.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "run/map_run.h"
#include "scripted_console.h"
#include "sparse_map.h"

namespace {

using pakmender::SparseMap;

std::uint32_t U16(const SparseMap& map, std::int64_t at) {
  return static_cast<std::uint32_t>(map.At(at)) | (static_cast<std::uint32_t>(map.At(at + 1)) << 8);
}

std::uint32_t U32(const SparseMap& map, std::int64_t at) {
  return U16(map, at) | (U16(map, at + 2) << 16);
}

// The CRC-32 of ZIP (reflected, polynomial 0xEDB88320), from a table built
// here.
std::uint32_t Crc32(const SparseMap& map, std::int64_t first, std::int64_t size) {
  static const std::array<std::uint32_t, 256> kTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320 : c >> 1;
      table[n] = c;
    }
    return table;
  }();
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::int64_t i = 0; i < size; ++i)
    crc = kTable[(crc ^ map.At(first + i)) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::uint8_t Lower(std::uint8_t c) {
  return c >= 'A' && c <= 'Z' ? static_cast<std::uint8_t>(c + 32) : c;
}

bool IsNavName(const std::vector<std::uint8_t>& name) {
  std::size_t dot = name.size();
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '.') dot = i;
  }
  if (dot == name.size() || name.size() - dot != 4) return false;
  return Lower(name[dot + 1]) == 'n' && Lower(name[dot + 2]) == 'a' && Lower(name[dot + 3]) == 'v';
}

bool IsNamedAfterFuzzMap(const std::vector<std::uint8_t>& name) {
  static const char kWanted[] = "maps/fuzz.nav";
  if (name.size() != sizeof kWanted - 1) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const std::uint8_t c = name[i] == '\\' ? '/' : Lower(name[i]);
    if (c != static_cast<std::uint8_t>(kWanted[i])) return false;
  }
  return true;
}

constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kLocalSignature = 0x04034B50;

// One central record and what it says of its local part.
struct Entry {
  std::int64_t header;
  std::uint32_t name_length, extra_length, comment_length;
  std::vector<std::uint8_t> name;
  std::int64_t local;  // absolute
  std::uint32_t compressed, uncompressed;
  std::uint32_t method;  // the central header's compression method
  bool local_readable;
  std::uint32_t local_signature, local_name_and_extra, local_method;

  bool operator==(const Entry& other) const {
    return header == other.header && name_length == other.name_length &&
           extra_length == other.extra_length && comment_length == other.comment_length &&
           name == other.name && local == other.local && compressed == other.compressed &&
           uncompressed == other.uncompressed && method == other.method &&
           local_method == other.local_method && local_readable == other.local_readable &&
           local_signature == other.local_signature &&
           local_name_and_extra == other.local_name_and_extra;
  }
};

struct Pakfile {
  std::int64_t lump, lump_end;
  std::int64_t end;  // the end record that a backward search from the lump's end finds
  std::uint32_t comment_length;
  std::vector<Entry> entries;
  // The navs the game may load for fuzz.bsp, else the first nav.
  std::vector<std::size_t> chosen;

  bool SameLayout(const Pakfile& other) const {
    return lump == other.lump && lump_end == other.lump_end && end == other.end &&
           comment_length == other.comment_length && entries == other.entries &&
           chosen == other.chosen;
  }
};

// The highest position from highest down to lowest where the end record's
// signature lies. Past the head only written bytes can form one.
bool FindEnd(const SparseMap& map, std::int64_t lowest, std::int64_t highest, std::int64_t* end) {
  bool found = false;
  for (const auto& [at, value] : map.tail) {
    for (std::int64_t p = at - 3; p <= at; ++p) {
      if (p >= lowest && p <= highest && (!found || p > *end) && U32(map, p) == kEndSignature) {
        *end = p;
        found = true;
      }
    }
  }
  if (found) return true;
  for (std::int64_t p = std::min<std::int64_t>(highest, static_cast<std::int64_t>(map.head.size()));
       p >= lowest; --p) {
    if (U32(map, p) == kEndSignature) {
      *end = p;
      return true;
    }
  }
  return false;
}

// Reads the Pakfile as a ZIP reader would: false when it cannot, or when it
// holds no nav. A lump that begins before the file is no Pakfile.
bool ReadPakfile(const SparseMap& map, Pakfile* pak) {
  pak->lump = static_cast<std::int32_t>(U32(map, 648));
  const std::int64_t lump_length = static_cast<std::int32_t>(U32(map, 652));
  pak->lump_end = pak->lump + lump_length;
  if (pak->lump < 0 || lump_length <= 0) return false;
  if (!FindEnd(map, pak->lump, std::min(pak->lump_end - 22, map.length - 4), &pak->end)) {
    return false;
  }
  pak->comment_length = U16(map, pak->end + 20);
  const std::uint32_t count = U16(map, pak->end + 10);
  std::int64_t header = pak->lump + U32(map, pak->end + 16);
  pak->entries.clear();
  pak->chosen.clear();
  std::size_t first_nav = count;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (header < 0 || header + 46 > map.length || U32(map, header) != kCentralSignature) {
      return false;
    }
    Entry entry{};
    entry.header = header;
    entry.name_length = U16(map, header + 28);
    entry.extra_length = U16(map, header + 30);
    entry.comment_length = U16(map, header + 32);
    if (header + 46 + entry.name_length > map.length) return false;
    for (std::uint32_t k = 0; k < entry.name_length; ++k)
      entry.name.push_back(map.At(header + 46 + k));
    entry.compressed = U32(map, header + 20);
    entry.uncompressed = U32(map, header + 24);
    entry.method = U16(map, header + 10);
    entry.local = pak->lump + U32(map, header + 42);
    entry.local_readable = entry.local >= 0 && entry.local + 30 <= map.length;
    if (entry.local_readable) {
      entry.local_signature = U32(map, entry.local);
      entry.local_name_and_extra = U16(map, entry.local + 26) + U16(map, entry.local + 28);
      entry.local_method = U16(map, entry.local + 8);
    }
    if (IsNavName(entry.name) && first_nav == count) first_nav = i;
    if (IsNamedAfterFuzzMap(entry.name)) pak->chosen.push_back(i);
    header += 46 + entry.name_length + entry.extra_length + entry.comment_length;
    pak->entries.push_back(std::move(entry));
  }
  if (pak->chosen.empty() && first_nav < count) pak->chosen.push_back(first_nav);
  return !pak->chosen.empty();
}

// A byte range, from first up to end (not included), and whose it is.
struct Span {
  std::int64_t first, end;
  std::int64_t owner;  // 2i for entry i's central record, 2i + 1 for its local part
};

constexpr std::int64_t kBspHeaderOwner = -1;
constexpr std::int64_t kEndRecordOwner = -2;

std::vector<Span> RecordSpans(const Pakfile& pak) {
  std::vector<Span> spans = {
      {0, 1036, kBspHeaderOwner},
      {pak.end, pak.end + 22 + pak.comment_length, kEndRecordOwner},
  };
  for (std::size_t i = 0; i < pak.entries.size(); ++i) {
    const Entry& entry = pak.entries[i];
    const auto id = static_cast<std::int64_t>(i);
    spans.push_back(
        {entry.header,
         entry.header + 46 + entry.name_length + entry.extra_length + entry.comment_length,
         2 * id});
    spans.push_back({entry.local,
                     entry.local_readable
                         ? entry.local + 30 + entry.local_name_and_extra + entry.compressed
                         : entry.local + 30,
                     2 * id + 1});
  }
  return spans;
}

struct Field {
  std::int64_t first;
  std::int64_t owner;  // the record it belongs to
};

bool InField(std::int64_t at, const Field& field) {
  return at >= field.first && at < field.first + 4;
}

[[noreturn]] void Fault() { std::abort(); }

bool Unchanged(const SparseMap& a, const SparseMap& b) {
  if (a.length != b.length || a.head != b.head) return false;
  for (const auto& [at, value] : b.tail) {
    if (a.At(at) != value) return false;
  }
  for (const auto& [at, value] : a.tail) {
    if (b.At(at) != value) return false;
  }
  return true;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Every byte that differs between before and after; the two have the same
// length and head size.
std::vector<std::int64_t> ChangedBytes(const SparseMap& before, const SparseMap& after) {
  std::vector<std::int64_t> changed;
  for (std::size_t i = 0; i < before.head.size(); ++i) {
    if (before.head[i] != after.head[i]) changed.push_back(static_cast<std::int64_t>(i));
  }
  for (const auto& [at, value] : after.tail) {
    if (value != before.At(at)) changed.push_back(at);
  }
  return changed;
}

// The CRC-32 of size bytes from first, with the four bytes at field read
// as value.
std::uint32_t Crc32With(const SparseMap& map, std::int64_t first, std::int64_t size,
                        std::int64_t field, std::uint32_t value) {
  SparseMap patched = map;
  for (int i = 0; i < 4; ++i) {
    const std::int64_t at = field + i;
    const auto byte = static_cast<std::uint8_t>(value >> (8 * i));
    if (at < static_cast<std::int64_t>(patched.head.size())) {
      patched.head[static_cast<std::size_t>(at)] = byte;
    } else {
      patched.tail[at] = byte;
    }
  }
  return Crc32(patched, first, size);
}

// The length that the question showed, if it showed one, in a nav's block
// of printed. Its first line, "Found nav file ...", is passed over: the
// entry's name, shown there, may hold any text but a line end.
bool ShownLength(const std::string& printed, std::int64_t* length) {
  static const std::string kShown = "Its CRC is the one for a stored length of ";
  const std::size_t at = printed.find(kShown, printed.find('\n'));
  if (at == std::string::npos) return false;
  *length = std::strtoll(printed.c_str() + at + kShown.size(), nullptr, 10);
  return true;
}

// The checks after "Done.", as the file comment says, for each nav that
// was checked: its block of printed is the text from its "Found nav file"
// line to the next one.
void CheckCorrection(const SparseMap& before, const SparseMap& after, const std::string& printed) {
  Pakfile pak;
  if (!ReadPakfile(before, &pak)) Fault();
  std::vector<Field> written;
  std::size_t block = printed.find("Found nav file ");
  for (const std::size_t chosen : pak.chosen) {
    const Entry& nav = pak.entries[chosen];
    const auto nav_id = static_cast<std::int64_t>(chosen);
    const std::size_t next = printed.find("Found nav file ", block + 1);
    const std::string lines = printed.substr(block, next - block);
    block = next;
    if (!nav.local_readable || nav.local_signature != kLocalSignature) Fault();
    const std::int64_t data = nav.local + 30 + nav.local_name_and_extra;
    const auto version = static_cast<std::int32_t>(U32(before, data + 4));
    const Field length_field = {data + (version >= 10 ? 12 : 8), 2 * nav_id + 1};
    const Field local_crc = {nav.local + 14, 2 * nav_id + 1};
    const Field central_crc = {nav.header + 16, 2 * nav_id};
    if (nav.compressed != nav.uncompressed || data + nav.uncompressed > before.length) Fault();
    // Only a stored nav, so in both headers, is one whose bytes were written.
    if (nav.method != 0 || nav.local_method != 0) Fault();
    const std::uint32_t local_stored = U32(before, local_crc.first);
    const std::uint32_t central_stored = U32(before, central_crc.first);
    const std::uint32_t data_crc = Crc32(before, data, nav.uncompressed);
    const std::uint32_t corrected_crc =
        Crc32With(before, data, nav.uncompressed, length_field.first,
                  static_cast<std::uint32_t>(before.length));
    const bool length_right =
        static_cast<std::int64_t>(static_cast<std::int32_t>(U32(before, length_field.first))) ==
        before.length;
    if (length_right && local_stored == corrected_crc && central_stored == corrected_crc) {
      // Already correct: nothing of it may change.
      if (lines.find("Stored nav file is already correct.\n") == std::string::npos) Fault();
      continue;
    }
    written.push_back(local_crc);
    written.push_back(central_crc);
    if (!length_right) written.push_back(length_field);

    // The data were intact before the run, or the question said for which
    // length their CRC-32 was made.
    std::int64_t shown = 0;
    if (ShownLength(lines, &shown)) {
      if (shown < 0 || shown > INT32_MAX) Fault();
      const std::uint32_t made_for = Crc32With(before, data, nav.uncompressed, length_field.first,
                                               static_cast<std::uint32_t>(shown));
      if (made_for != local_stored && made_for != central_stored) Fault();
    } else if (local_stored != data_crc && local_stored != corrected_crc &&
               central_stored != data_crc && central_stored != corrected_crc) {
      Fault();
    }

    if (static_cast<std::int64_t>(U32(after, length_field.first)) != after.length) Fault();
    if (data + nav.uncompressed > after.length) Fault();
    const std::uint32_t crc = Crc32(after, data, nav.uncompressed);
    if (U32(after, local_crc.first) != crc || U32(after, central_crc.first) != crc) Fault();
  }
  if (written.empty()) Fault();

  const std::vector<Span> spans = RecordSpans(pak);
  const std::vector<std::int64_t> changed = ChangedBytes(before, after);
  for (const std::int64_t at : changed) {
    if (at < pak.lump || at >= pak.lump_end) Fault();
    // Every other lump of the header.
    for (std::int64_t lump = 0; lump < 64; ++lump) {
      if (lump == 40) continue;
      const auto offset = static_cast<std::int32_t>(U32(before, 8 + 16 * lump));
      const auto length = static_cast<std::int32_t>(U32(before, 12 + 16 * lump));
      if (length > 0 && at >= offset && at < std::int64_t{offset} + length) Fault();
    }
    // An end signature that holds this byte, after the end record, in the
    // lump's tail.
    for (std::int64_t p = at - 3; p <= at; ++p) {
      if (p > pak.end && p + 4 <= std::min(pak.lump_end, after.length) &&
          U32(after, p) == kEndSignature) {
        Fault();
      }
    }
    const auto field = std::find_if(written.begin(), written.end(),
                                    [at](const Field& f) { return InField(at, f); });
    if (field == written.end()) Fault();
    for (const Span& span : spans) {
      if (at >= span.first && at < span.end && span.owner != field->owner) Fault();
    }
  }

  Pakfile again;
  if (!ReadPakfile(after, &again) || !again.SameLayout(pak)) Fault();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SparseMap map = pakmender::SparseMapFromInput(data, size);
  const SparseMap before = map;
  pakmender::ResetScriptedConsole("y");
  pakmender::ProcessMapFile("fuzz.bsp", pakmender::SparseMapIo(&map));
  const std::string printed = pakmender::PrintedText();

  if (map.length != before.length) Fault();
  static const std::string kDone = "Writing new CRC...\nDone.\n";
  if (!EndsWith(printed, kDone)) {
    // A line of its own: an entry's name may hold "Done." too, but never a
    // line feed, which is shown escaped.
    if (printed.find("\nDone.\n") != std::string::npos) Fault();
    if (!Unchanged(map, before)) Fault();  // nothing fails here, so nothing may be written
    return 0;
  }
  if (printed.find("Write the corrected CRC? (Y/N)\n") == std::string::npos &&
      printed.find("Write the corrected nav file? (Y/N)\n") == std::string::npos) {
    Fault();
  }
  CheckCorrection(before, map, printed);

  // Running it twice is safe: the second run finds nothing to do.
  SparseMap again = map;
  pakmender::ResetScriptedConsole("n");
  pakmender::ProcessMapFile("fuzz.bsp", pakmender::SparseMapIo(&again));
  if (!EndsWith(pakmender::PrintedText(), "Stored nav file is already correct.\n")) Fault();
  if (!Unchanged(again, map)) Fault();
  return 0;
}
