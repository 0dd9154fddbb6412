// A structure-aware mutator for the map run fuzzer. On a share of its calls
// it finds the ZIP records in the input (local headers, central headers, end
// records) and the map's lump 40 descriptor, and rewrites one of their
// fields: sizes, the local header offset, the directory offset, the entry
// count, name, extra and comment lengths, flags, or the lump's offset and
// length. New values are mostly taken from the input's own layout (where a
// record begins or ends, seen from the lump or from an entry's data), so
// that one step can move an entry out of the lump or stretch its data over
// another record; or it makes records overlap (see MakeOverlap). The other
// calls are libFuzzer's plain byte mutations.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace {

constexpr std::size_t kLumpDescriptor = 8 + 16 * 40;  // offset, then length

std::uint32_t Load(const std::uint8_t* data, std::size_t size, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    const std::size_t index = at + static_cast<std::size_t>(i);
    value = (value << 8) | (index < size ? data[index] : 0u);
  }
  return value;
}

void Store(std::uint8_t* data, std::size_t size, std::size_t at, int width, std::uint32_t value) {
  for (int i = 0; i < width; ++i) {
    const std::size_t index = at + static_cast<std::size_t>(i);
    if (index < size) data[index] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// A field to rewrite: where it is, its width, and what its value counts from
// (the lump's first byte for offsets, an entry's data for sizes, 0 for
// absolute positions and plain numbers).
struct Field {
  std::size_t at;
  int width;
  std::int64_t base;
};

// One entry's four size fields (central and local, compressed and not).
struct SizeGroup {
  std::size_t fields[4];
  std::int64_t data_start;
};

// A central record: where it begins and its whole length with name, extra
// field and comment.
struct CentralRecord {
  std::size_t at;
  std::size_t length;
};

struct Layout {
  std::vector<Field> fields;
  std::vector<SizeGroup> size_groups;
  std::vector<std::int64_t> positions;  // where records begin and end
  std::vector<std::size_t> local_headers;
  std::vector<CentralRecord> central_records;
  std::vector<std::size_t> end_records;
  std::vector<std::int64_t> data_starts;
};

Layout FindRecords(const std::uint8_t* data, std::size_t size) {
  Layout layout;
  const std::int64_t lump = static_cast<std::int32_t>(Load(data, size, kLumpDescriptor, 4));
  layout.fields.push_back({kLumpDescriptor, 4, 0});
  layout.fields.push_back({kLumpDescriptor + 4, 4, lump});
  layout.positions.push_back(static_cast<std::int64_t>(size));
  for (std::size_t at = 0; at + 4 <= size; ++at) {
    if (data[at] != 'P' || data[at + 1] != 'K') continue;
    const auto position = static_cast<std::int64_t>(at);
    const std::uint8_t kind = data[at + 2];
    if (kind == 3 && data[at + 3] == 4) {
      const std::int64_t data_start =
          position + 30 + Load(data, size, at + 26, 2) + Load(data, size, at + 28, 2);
      layout.positions.push_back(position);
      layout.positions.push_back(data_start);
      layout.positions.push_back(data_start + Load(data, size, at + 22, 4));
      layout.local_headers.push_back(at);
      layout.data_starts.push_back(data_start);
      layout.fields.push_back({at + 6, 2, 0});
      layout.fields.push_back({at + 18, 4, data_start});
      layout.fields.push_back({at + 22, 4, data_start});
      layout.fields.push_back({at + 26, 2, 0});
      layout.fields.push_back({at + 28, 2, 0});
    } else if (kind == 1 && data[at + 3] == 2) {
      const std::uint32_t local_offset = Load(data, size, at + 42, 4);
      const std::size_t length = 46 + Load(data, size, at + 28, 2) + Load(data, size, at + 30, 2) +
                                 Load(data, size, at + 32, 2);
      layout.positions.push_back(position);
      layout.positions.push_back(position + 46);
      layout.positions.push_back(position + static_cast<std::int64_t>(length) -
                                 Load(data, size, at + 32, 2));  // where the comment begins
      layout.positions.push_back(position + static_cast<std::int64_t>(length));
      layout.central_records.push_back({at, length});
      layout.fields.push_back({at + 8, 2, 0});
      layout.fields.push_back({at + 28, 2, 0});
      layout.fields.push_back({at + 30, 2, 0});
      layout.fields.push_back({at + 32, 2, 0});
      layout.fields.push_back({at + 42, 4, lump});
      const std::int64_t local = lump + local_offset;
      if (local >= 0 && static_cast<std::size_t>(local) + 30 <= size &&
          Load(data, size, static_cast<std::size_t>(local), 4) == 0x04034B50) {
        const auto l = static_cast<std::size_t>(local);
        const std::int64_t data_start =
            local + 30 + Load(data, size, l + 26, 2) + Load(data, size, l + 28, 2);
        layout.size_groups.push_back({{at + 20, at + 24, l + 18, l + 22}, data_start});
        layout.fields.push_back({at + 20, 4, data_start});
        layout.fields.push_back({at + 24, 4, data_start});
      }
    } else if (kind == 5 && data[at + 3] == 6) {
      layout.end_records.push_back(at);
      layout.positions.push_back(position);
      layout.positions.push_back(position + 22);  // where the archive comment begins
      layout.positions.push_back(position + 22 + Load(data, size, at + 20, 2));
      layout.fields.push_back({at + 8, 2, 0});
      layout.fields.push_back({at + 10, 2, 0});
      layout.fields.push_back({at + 12, 4, 0});
      layout.fields.push_back({at + 16, 4, lump});
      layout.fields.push_back({at + 20, 2, 0});
    }
  }
  return layout;
}

// A new value for a field counted from base: a position of the layout seen
// from there, a small step from the old value, or a boundary.
std::uint32_t PickValue(std::minstd_rand& random, const Layout& layout, std::int64_t base,
                        std::uint32_t old_value) {
  switch (random() % 4) {
    case 0:
    case 1: {
      const std::int64_t position = layout.positions[random() % layout.positions.size()];
      const std::int64_t nudge = static_cast<std::int64_t>(random() % 5) - 2;
      return static_cast<std::uint32_t>(position - base + (random() % 2 == 0 ? 0 : nudge));
    }
    case 2:
      return old_value + static_cast<std::uint32_t>(random() % 33) - 16u;
    default: {
      static constexpr std::uint32_t kBoundaries[] = {0, 1, 8, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF};
      return kBoundaries[random() % (sizeof kBoundaries / sizeof kBoundaries[0])];
    }
  }
}

template <typename T>
const T& PickOne(std::minstd_rand& random, const std::vector<T>& items) {
  return items[random() % items.size()];
}

// Moves that make records overlap, each in one step: a local header offset
// pointed at another entry's local header, a central record duplicated, the
// directory offset moved into an entry's data, lump 40 moved to offset 0 or
// before the file, or a copy of a local header and what follows it laid
// into a comment (an entry's or the archive's) with the entry's local
// header offset pointed there. Gives the new size, or 0 when the input has
// nothing to move.
std::size_t MakeOverlap(std::minstd_rand& random, const Layout& layout, std::uint8_t* data,
                        std::size_t size, std::size_t max_size) {
  const std::int64_t lump = static_cast<std::int32_t>(Load(data, size, kLumpDescriptor, 4));
  switch (random() % 6) {
    case 0: {
      if (layout.central_records.empty() || layout.local_headers.empty()) return 0;
      const CentralRecord& record = PickOne(random, layout.central_records);
      const auto local = static_cast<std::int64_t>(PickOne(random, layout.local_headers));
      Store(data, size, record.at + 42, 4, static_cast<std::uint32_t>(local - lump));
      return size;
    }
    case 1: {
      // The copy follows its original; the end records count one more
      // entry, and the ones after it move with the rest of the input.
      if (layout.central_records.empty()) return 0;
      const CentralRecord& record = PickOne(random, layout.central_records);
      if (record.at + record.length > size || size + record.length > max_size) return 0;
      const std::size_t after = record.at + record.length;
      std::memmove(data + after + record.length, data + after, size - after);
      std::memmove(data + after, data + record.at, record.length);
      const std::size_t new_size = size + record.length;
      for (std::size_t end : layout.end_records) {
        if (end >= after) end += record.length;
        for (std::size_t count_at : {end + 8, end + 10}) {
          Store(data, new_size, count_at, 2, Load(data, new_size, count_at, 2) + 1);
        }
        Store(data, new_size, end + 12, 4,
              Load(data, new_size, end + 12, 4) + static_cast<std::uint32_t>(record.length));
      }
      return new_size;
    }
    case 2: {
      if (layout.end_records.empty() || layout.data_starts.empty()) return 0;
      const std::size_t end = PickOne(random, layout.end_records);
      const std::int64_t into =
          PickOne(random, layout.data_starts) + static_cast<std::int64_t>(random() % 24);
      Store(data, size, end + 16, 4, static_cast<std::uint32_t>(into - lump));
      return size;
    }
    case 3: {
      // Lump 40 from offset 0, or from a little before the file's first
      // byte, to its old end, every offset in it moved so that the archive
      // still reads.
      const std::int64_t first =
          random() % 2 == 0 ? 0 : -static_cast<std::int64_t>(random() % 4096) - 1;
      const auto shift = static_cast<std::uint32_t>(lump - first);
      Store(data, size, kLumpDescriptor, 4, static_cast<std::uint32_t>(first));
      Store(data, size, kLumpDescriptor + 4, 4, shift + Load(data, size, kLumpDescriptor + 4, 4));
      for (const CentralRecord& record : layout.central_records) {
        Store(data, size, record.at + 42, 4, Load(data, size, record.at + 42, 4) + shift);
      }
      for (std::size_t end : layout.end_records) {
        Store(data, size, end + 16, 4, Load(data, size, end + 16, 4) + shift);
      }
      return size;
    }
    case 4: {
      if (layout.central_records.empty() || layout.local_headers.empty()) return 0;
      const CentralRecord& record = PickOne(random, layout.central_records);
      const std::size_t local = PickOne(random, layout.local_headers);
      // The comment to fill: the record's own, or the archive's.
      std::size_t comment = record.at + record.length - Load(data, size, record.at + 32, 2);
      std::size_t length_field = record.at + 32;
      if (!layout.end_records.empty() && random() % 2 == 0) {
        const std::size_t end = PickOne(random, layout.end_records);
        comment = end + 22;
        length_field = end + 20;
      }
      const std::size_t length = Load(data, size, length_field, 2);
      if (comment > size || local >= size) return 0;
      const std::size_t copy = std::min({length, size - comment, size - local});
      if (copy < 30) return 0;
      std::memmove(data + comment, data + local, copy);
      Store(data, size, record.at + 42, 4,
            static_cast<std::uint32_t>(comment) - static_cast<std::uint32_t>(lump));
      return size;
    }
    default:
      Store(data, size, kLumpDescriptor, 4, 0);
      return size;
  }
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned int seed) {
  std::minstd_rand random(seed);
  if (random() % 2 == 0 || size < 1036) return LLVMFuzzerMutate(data, size, max_size);
  const Layout layout = FindRecords(data, size);
  if (random() % 4 == 0) {
    if (const std::size_t new_size = MakeOverlap(random, layout, data, size, max_size)) {
      return new_size;
    }
  }
  if (!layout.size_groups.empty() && random() % 3 == 0) {
    // Equal sizes in both headers of one entry, as a sound packer writes them.
    const SizeGroup& group = layout.size_groups[random() % layout.size_groups.size()];
    const std::uint32_t value =
        PickValue(random, layout, group.data_start, Load(data, size, group.fields[0], 4));
    for (std::size_t at : group.fields) Store(data, size, at, 4, value);
    return size;
  }
  const Field& field = layout.fields[random() % layout.fields.size()];
  const std::uint32_t value =
      PickValue(random, layout, field.base, Load(data, size, field.at, field.width));
  Store(data, size, field.at, field.width, value);
  return size;
}
