// The question the user answers, and what each entry's block found to ask
// it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mapfile/map_stream.h"
#include "run/written_fields.h"

namespace pakmender {

// The question as printed, and its prompt: what a terminal shows where
// standard output is not it, its lines after the first.
struct NavQuestion {
  std::string text;
  std::string prompt;
};

// The question for a nav whose length is right or not, with the length
// its stored CRC-32 was made for where one is shown.
NavQuestion AskedQuestion(bool length_is_right, std::optional<std::int32_t> shown_length);

// What one entry's block found.
struct NavPlan {
  bool correct = false;  // nothing to write
  WrittenFields fields = {};
  std::uint32_t crc = 0;  // the corrected CRC-32
  NavQuestion question;   // its verdict lines, then the question's
};

// A block's verdict: the question's lines but its (Y/N) line.
void PrintVerdict(const NavPlan& plan);

// Asks the one question for all, asking's, after last's verdict where one
// entry is checked (tally empty), after tally, the line that counts the
// entries to correct, where several are. True when the user agrees and the
// map, read again, is still as it was read; false, after its message,
// otherwise.
bool AskToWrite(MapStream& stream, const NavPlan& last, const NavPlan& asking,
                const std::string& tally);

}  // namespace pakmender
