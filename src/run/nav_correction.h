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

// Checks the navigation files of the entries choice names against the
// map's length, each in a block of its own from the line that names it to
// its verdict, and, if the user agrees to the one question, corrects all
// that need it. Prints every outcome. A refusal ends the run at once, before
// the question: when any byte a correction would write belongs to another
// part of the map, and when a nav's data match neither of its CRC-32 fields
// and no correction cut short explains them. Nothing is written when
// anything the run read has changed while the question waited, and "Done."
// is printed only when the map reads back as corrected.
void CorrectNavEntries(MapStream& stream, const MapLayout& map, const PakDirectory& directory,
                       const NavChoice& choice, const std::string& map_name);

}  // namespace pakmender
