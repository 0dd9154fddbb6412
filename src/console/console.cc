#include "console/console.h"

#include <optional>
#include <utility>

namespace pakmender {

namespace {

using Clock = std::chrono::steady_clock;

// When the last question was answered, until the next key wait of
// WaitForKey takes it: the closing wait's key is the next key after the
// answer.
std::optional<Clock::time_point> g_answered_at;

}  // namespace

bool IsTheAnswersEnter(int key, bool waiting_as_the_wait_began,
                       std::chrono::steady_clock::duration since_the_answer) {
  if (key != '\r' && key != '\n') return false;
  return waiting_as_the_wait_began || since_the_answer <= kAnswerEnterWindow;
}

void WaitForKey(const char* prompt) {
  KeyWait wait(prompt);
  const std::optional<Clock::time_point> answered_at = std::exchange(g_answered_at, std::nullopt);
  // Asked as the wait begins: a key typed ahead is waiting by now.
  const bool waiting = answered_at.has_value() && KeyPressIsWaiting();
  const int key = ReadKeyPress();
  if (answered_at.has_value() && IsTheAnswersEnter(key, waiting, Clock::now() - *answered_at)) {
    ReadKeyPress();
  }
}

bool AskYesNo(const char* prompt) {
  // One wait for the whole question, so that the keys typed before the
  // answer are never echoed between two reads.
  KeyWait wait(prompt);
  for (;;) {
    const int key = ReadKeyPress();
    const bool yes = key == 'y' || key == 'Y';
    if (yes || key == 'n' || key == 'N' || key == kCtrlCKey) {
      g_answered_at = Clock::now();
      return yes;
    }
    // No console, or its input has ended: no answer can ever come, and no is
    // the answer that leaves the map untouched.
    if (key < 0) {
      Print("No key can be read from a terminal, so the answer is no.\n");
      return false;
    }
  }
}

}  // namespace pakmender
