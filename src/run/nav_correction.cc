#include "run/nav_correction.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "run/map_messages.h"
#include "run/nav_location.h"
#include "run/nav_question.h"
#include "run/nav_writes.h"
#include "run/stored_crcs.h"
#include "run/written_fields.h"

namespace pakmender {

namespace {

// One entry's block, from its header lines to its checks: step 1 to 6.
// False, after its message, for a refusal.
bool CheckNavEntry(MapStream& stream, const MapLayout& map, const PakDirectory& directory,
                   std::size_t index, NavPlan* plan) {
  const PakEntry& entry = directory.entries[index];
  LocatedNav nav_entry;
  if (!LocateNavEntry(stream, map, entry, &nav_entry)) return false;
  NavHeader nav;
  if (!ReadNavHeader(stream, nav_entry, &nav)) return false;
  const std::size_t length_offset = NavMapLengthOffset(nav.version);
  NavCrcs crcs;
  if (!ComputeNavCrcs(stream, nav_entry, length_offset, map.map_length, &crcs)) return false;
  const bool length_is_right = nav.map_length == map.map_length;
  // The length alone does not make the entry right: a correction cut short
  // after its first write leaves the CRC-32 of the old data.
  if (length_is_right && nav_entry.local_crc == crcs.corrected &&
      entry.header.crc32 == crcs.corrected) {
    plan->correct = true;
    return true;
  }
  plan->fields = FieldsOf(entry, nav_entry, length_offset, !length_is_right);
  plan->crc = crcs.corrected;
  if (!CheckWrittenFields(stream, map, directory, index, plan->fields)) return false;
  if (!CheckNoEndSignatureWritten(stream, map, directory,
                                  PatchesOf(plan->fields, map.map_length, plan->crc))) {
    return false;
  }
  std::optional<std::int32_t> shown_length;
  if (!CheckStoredCrcs(nav_entry, entry, nav, length_offset, map.map_length, crcs, &shown_length)) {
    return false;
  }
  plan->question = AskedQuestion(length_is_right, shown_length);
  return true;
}

// With several entries, the line before the question: how many of them
// it corrects, since the last verdict may be that its own entry is
// already correct.
std::string EntriesTally(const std::string& map_name, const std::vector<NavPlan>& plans) {
  static const char kFormat[] = "Entries named maps/%s.nav that need correcting: %d of %d.\n";
  const std::string name = ShownMapName(map_name);
  const auto to_correct = static_cast<int>(
      std::count_if(plans.begin(), plans.end(), [](const NavPlan& plan) { return !plan.correct; }));
  const auto count = static_cast<int>(plans.size());
  // Room for the name, the format's other text and two numbers of int, of
  // at most 11 characters each.
  constexpr std::size_t kIntLength = 11;
  std::vector<char> line(name.size() + sizeof kFormat + 2 * kIntLength);
  std::snprintf(line.data(), line.size(), kFormat, name.c_str(), to_correct, count);
  return line.data();
}

}  // namespace

void CorrectNavEntries(MapStream& stream, const MapLayout& map, const PakDirectory& directory,
                       const NavChoice& choice, const std::string& map_name) {
  // Each nav in a block of its own, from the line that names it to its
  // verdict. A refusal ends the run at once, before the question: a byte
  // that a correction would write belongs to another part of the map, or
  // a nav's data match neither of its CRC-32 fields and no correction cut
  // short explains them.
  const std::size_t count = choice.indices.size();
  std::vector<NavPlan> plans(count);
  for (std::size_t k = 0; k < count; ++k) {
    PrintFoundNav(directory, choice, k, map_name);
    if (!CheckNavEntry(stream, map, directory, choice.indices[k], &plans[k])) return;
    // With several entries each block ends with its verdict, and the
    // question is the tally and the (Y/N) line; with one, the verdict and
    // the (Y/N) line are one question.
    if (count > 1) PrintVerdict(plans[k]);
  }
  // Every length that is written first, in directory order, then each
  // entry's two CRC-32s.
  std::vector<MapPatch> patches;
  const NavPlan* asking = nullptr;  // the plan whose question is asked
  for (const NavPlan& plan : plans) {
    if (plan.correct || plan.fields.first != kLengthField) continue;
    patches.push_back(PatchesOf(plan.fields, map.map_length, plan.crc)[0]);
    asking = &plan;
  }
  const std::size_t length_count = patches.size();
  for (const NavPlan& plan : plans) {
    if (plan.correct) continue;
    const std::vector<MapPatch> fields = PatchesOf(plan.fields, map.map_length, plan.crc);
    patches.insert(patches.end(), fields.end() - 2, fields.end());
    if (asking == nullptr) asking = &plan;
  }
  if (asking == nullptr) {
    if (count == 1) PrintVerdict(plans.back());
    return;
  }
  // Fields of several entries side by side could form what none forms
  // alone.
  if (count > 1 && !CheckNoEndSignatureWritten(stream, map, directory, patches)) return;
  const std::string tally = count > 1 ? EntriesTally(map_name, plans) : std::string();
  if (!AskToWrite(stream, plans.back(), *asking, tally)) return;
  WriteCorrection(stream, patches, length_count, map.map_length);
}

}  // namespace pakmender
