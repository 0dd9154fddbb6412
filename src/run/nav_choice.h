// Choosing the navigation files to check: by the name the game loads for
// the map, and the lines that name each.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "run/pak_directory.h"

namespace pakmender {

// The entries whose navigation files the run checks.
struct NavChoice {
  std::vector<std::size_t> indices;  // in directory order
  bool named_after_map = false;      // they have the name the game loads
};

// Chooses the navs to check for the map named map_name (see MapName): every
// entry named "maps/<map_name>.nav" (see IsNavNamedAfterMap), in directory
// order, or where none is, the first whose name ends in ".nav". Prints that
// there is none and gives false when no name so ends.
bool FindNavEntries(const PakDirectory& directory, const std::string& map_name, NavChoice* choice);

// Names the k-th chosen entry; after the first, warns that several entries
// have the name the game loads, or that the game does not load this one.
void PrintFoundNav(const PakDirectory& directory, const NavChoice& choice, std::size_t k,
                   const std::string& map_name);

// True when name is "maps/" + map_name (see MapName) + ".nav", ignoring
// the case of ASCII letters, with "/" and "\" alike.
bool IsNavNamedAfterMap(const char* name, std::size_t length, const std::string& map_name);

// True when the text from the name's last "." to its end is ".nav", ignoring
// the case of ASCII letters.
bool HasNavExtension(const char* name, std::size_t length);

}  // namespace pakmender
