// The navigation file's check and its in-place correction: the length of
// the map that the packed .nav records, and the entry's CRC-32 in both ZIP
// headers.
#pragma once

#include <string>

#include "mapfile/map_stream.h"
#include "run/map_layout.h"
#include "run/nav_choice.h"
#include "run/pak_directory.h"

namespace pakmender {

// Checks the navs that choice names against the map's length and, if the
// user agrees to the one question, corrects all that need it, printing
// every outcome. Nothing is written before the yes, nor after it unless
// the map is still as it was read.
void CorrectNavEntries(MapStream& stream, const MapLayout& map, const PakDirectory& directory,
                       const NavChoice& choice, const std::string& map_name);

}  // namespace pakmender
