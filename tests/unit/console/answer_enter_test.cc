// Which first key of the closing wait is the Enter that belongs to the
// answer before it, and is skipped.
#include <gtest/gtest.h>

#include <chrono>

#include "console/console.h"

namespace pakmender {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The key must be LF or CR; then either being already waiting, at whatever age, or coming within
// one second of the answer is enough.
TEST(TheAnswersEnter, IsAnEnterWaitingOrWithinTheSecond) {
  struct Row {
    const char* what;
    int key;
    bool waiting;
    // Held in the clock's own ticks, so 1 s and 1 s + 1 ms stay distinct and pin the limit as
    // inclusive.
    std::chrono::steady_clock::duration since_the_answer;
    bool skipped;
  };
  // LF at 2 s appears twice, and only the waiting flag turns it from kept to skipped. 0x0B would
  // wrongly pass a check for the range 0x0A to 0x0D.
  const Row rows[] = {
      {"LF 50 ms after the answer", '\n', false, milliseconds(50), true},
      {"CR 50 ms after the answer", '\r', false, milliseconds(50), true},
      {"LF at the second's very end", '\n', false, seconds(1), true},
      {"LF just past the second", '\n', false, seconds(1) + milliseconds(1), false},
      {"LF 2 s after, typed while nothing waited", '\n', false, seconds(2), false},
      {"LF 2 s after, already waiting as the wait began (a long correction)", '\n', true,
       seconds(2), true},
      {"CR a minute after, already waiting", '\r', true, seconds(60), true},
      {"x 50 ms after the answer", 'x', false, milliseconds(50), false},
      {"y waiting", 'y', true, milliseconds(1), false},
      {"Ctrl+K, 0x0B, between LF and CR", 0x0B, true, milliseconds(1), false},
      {"Ctrl+C", kCtrlCKey, true, milliseconds(1), false},
      {"a special key", kOtherKey, true, milliseconds(1), false},
      {"no key can be read", -1, false, milliseconds(1), false},
  };
  for (const Row& row : rows) {
    // A mismatch doesn't end the loop, so one run reports each failing row, told apart by its
    // text.
    EXPECT_EQ(IsTheAnswersEnter(row.key, row.waiting, row.since_the_answer), row.skipped)
        << row.what;
  }
}

}  // namespace

}  // namespace pakmender
