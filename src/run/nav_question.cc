#include "run/nav_question.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "console/console.h"
#include "mapfile/map_comparison.h"
#include "run/map_messages.h"

namespace pakmender {

namespace {

// The lines of a question after the last line break but one: its (Y/N)
// line.
std::string AskLine(const std::string& question) {
  return question.substr(question.rfind('\n', question.size() - 2) + 1);
}

}  // namespace

NavQuestion AskedQuestion(bool length_is_right, std::optional<std::int32_t> shown_length) {
  // By whether the length is right, then whether a length is shown.
  static const char* const kQuestions[2][2] = {
      {"Stored nav file is incorrect.\n"
       "Write the corrected nav file? (Y/N)\n",
       "Stored nav file is incorrect.\n"
       "Its CRC is the one for a stored length of %d bytes.\n"
       "Press Y only if a Pakmender run on this map was cut short; otherwise press N.\n"
       "Write the corrected nav file? (Y/N)\n"},
      {"Stored nav file has the right length, but its CRC does not match its data.\n"
       "Write the corrected CRC? (Y/N)\n",
       "Stored nav file has the right length, but its CRC does not match its data.\n"
       "Its CRC is the one for a stored length of %d bytes.\n"
       "Press Y only if a Pakmender run on this map was cut short; otherwise press N.\n"
       "Write the corrected CRC? (Y/N)\n"},
  };
  char text[512];
  std::snprintf(text, sizeof text, kQuestions[length_is_right][shown_length.has_value()],
                shown_length.value_or(0));
  NavQuestion question;
  question.text = text;
  question.prompt = question.text.substr(question.text.find('\n') + 1);
  return question;
}

void PrintVerdict(const NavPlan& plan) {
  if (plan.correct) {
    Print("Stored nav file is already correct.\n");
    return;
  }
  const std::string& text = plan.question.text;
  Print("%s", text.substr(0, text.size() - AskLine(text).size()).c_str());
}

bool AskToWrite(MapStream& stream, const NavPlan& last, const NavPlan& asking,
                const std::string& tally) {
  // Nothing more is read before the answer: what was read is what the
  // map is compared with after it.
  StopMapReadLog(stream);
  if (stream.read_log.bytes_lost) {
    PrintCannotKeep();
    return false;
  }
  const bool several = !tally.empty();
  if (!several) PrintVerdict(last);
  // One question for all: the nav files' if a length is written, else the
  // CRC-32s'. With one entry the terminal is shown its lines after the
  // first; with several, the tally and the (Y/N) line.
  const std::string ask = tally + AskLine(asking.question.text);
  Print("%s", ask.c_str());
  if (!AskYesNo(several ? ask.c_str() : asking.question.prompt.c_str())) {
    Print("Aborting.\n");
    return false;
  }
  // Everything read before the question is read again and must be as it
  // was: the checks made before the question, and the CRC-32s to be
  // written, rest on it.
  switch (CompareMapWithReadLog(stream, {})) {
    case MapComparison::kSame:
      break;
    case MapComparison::kChanged:
      PrintChanged();
      return false;
    case MapComparison::kReadFailed:
      PrintReadFailure(stream);
      return false;
  }
  return true;
}

}  // namespace pakmender
