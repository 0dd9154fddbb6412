#include "run/nav_choice.h"

#include "console/console.h"
#include "run/map_messages.h"
#include "text/printable_text.h"

namespace pakmender {

bool HasNavExtension(const char* name, std::size_t length) {
  static constexpr char kExtension[] = ".nav";
  constexpr std::size_t kExtensionLength = sizeof kExtension - 1;
  const char* last_dot = nullptr;
  for (std::size_t i = 0; i < length; ++i) {
    if (name[i] == '.') last_dot = name + i;
  }
  if (last_dot == nullptr ||
      static_cast<std::size_t>(name + length - last_dot) != kExtensionLength) {
    return false;
  }
  for (std::size_t i = 0; i < kExtensionLength; ++i) {
    char c = last_dot[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kExtension[i]) return false;
  }
  return true;
}

namespace {

char FoldForNames(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return c == '\\' ? '/' : c;
}

}  // namespace

bool IsNavNamedAfterMap(const char* name, std::size_t length, const std::string& map_name) {
  const std::string wanted = "maps/" + map_name + ".nav";
  if (length != wanted.size()) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (FoldForNames(name[i]) != FoldForNames(wanted[i])) return false;
  }
  return true;
}

// Every entry of the name the game loads, since the game keeps them all and
// which one it reads is not defined; where none has it, the first nav of
// any name, which the game does not load, is corrected with a warning.
bool FindNavEntries(const PakDirectory& directory, const std::string& map_name, NavChoice* choice) {
  choice->indices.clear();
  choice->named_after_map = false;
  bool found = false;
  std::size_t first = 0;
  for (std::size_t i = 0; i < directory.count; ++i) {
    const PakEntry& entry = directory.entries[i];
    const std::size_t length = entry.header.name_length;
    if (!HasNavExtension(entry.name.get(), length)) continue;
    if (!found) {
      found = true;
      first = i;
    }
    if (IsNavNamedAfterMap(entry.name.get(), length, map_name)) choice->indices.push_back(i);
  }
  if (!found) {
    Print(
        "Did not find any *.nav files in Pakfile.\n"
        "Pack the nav file in as maps/%s.nav, then run Pakmender again.\n",
        ShownMapName(map_name).c_str());
    return false;
  }
  choice->named_after_map = !choice->indices.empty();
  if (!choice->named_after_map) choice->indices.push_back(first);
  return true;
}

void PrintFoundNav(const PakDirectory& directory, const NavChoice& choice, std::size_t k,
                   const std::string& map_name) {
  const PakEntry& chosen = directory.entries[choice.indices[k]];
  Print("Found nav file %s in Pakfile.\n",
        PrintableText(chosen.name.get(), chosen.header.name_length).c_str());
  if (k > 0) return;
  const std::string shown_name = ShownMapName(map_name);
  if (choice.indices.size() > 1) {
    Print(
        "Warning: the Pakfile holds %d entries named maps/%s.nav; the game may load any of them, "
        "so each is checked.\n",
        static_cast<int>(choice.indices.size()), shown_name.c_str());
  }
  // The game loads only the nav named after the map: say so, and what to
  // do, and correct the one found all the same.
  if (!choice.named_after_map) {
    Print(
        "Warning: the game loads only maps/%s.nav for this map.\n"
        "Rename the map after the nav file, or pack it as maps/%s.nav.\n",
        shown_name.c_str(), shown_name.c_str());
  }
}

}  // namespace pakmender
