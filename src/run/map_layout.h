// The map's layout as the run read it: its lumps and its length.
#pragma once

#include <cstdint>

#include "records/bsp_header.h"

namespace pakmender {

struct MapLayout {
  BspLump lumps[kBspLumpCount];  // every lump of the header, lump 40 among them
  std::int32_t map_length;

  // Where the Pakfile lies: lump 40.
  const PakfileLump& pakfile() const { return lumps[PAKFILE_LUMP]; }
};

}  // namespace pakmender
