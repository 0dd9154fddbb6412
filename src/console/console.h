// Console services: every message the program prints and every key it reads
// passes through these operations.
#pragma once

#include <chrono>

#include "console/key_press.h"

#if defined(__GNUC__) || defined(__clang__)
#define PAKMENDER_PRINTF_FORMAT(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define PAKMENDER_PRINTF_FORMAT(fmt, first)
#endif

namespace pakmender {

// Formats like printf and writes the text to standard output, all of it,
// before Print returns, whatever standard output is: on a terminal or a
// console it is on the screen, and in a pipe or a file it is there for a
// reader, so that a signal or a console event that ends the program (before
// the question too) loses no message printed before it. Adds no line end of
// its own.
void Print(const char* format, ...) PAKMENDER_PRINTF_FORMAT(1, 2);

// One wait for keys: while it lives, the console's echo, line editing and
// Ctrl+C processing stay off; waits may nest. Where standard output is not
// the terminal the keys come from, prompt, when given, is written to that
// terminal too, after what standard output was given before it.
class KeyWait {
 public:
  explicit KeyWait(const char* prompt = nullptr);
  ~KeyWait();
  KeyWait(const KeyWait&) = delete;
  KeyWait& operator=(const KeyWait&) = delete;
};

// Writes out whatever has been printed, then waits for one whole key press:
// all the codes of a special key, or one character (on a POSIX terminal all
// its bytes in the encoding of the user's locale; on the Windows console its
// own character, never its code-page bytes). Gives that character when it is
// one below 0x80, kOtherKey for any other key press, or -1 when the console
// cannot be read. Outside a KeyWait it holds one of its own for this read.
int ReadKeyPress();

// Whether, in the current KeyWait, a key press waits to be read: one that
// ReadKeyPress would give now without waiting for the user.
bool KeyPressIsWaiting();

// Reads key presses, in one KeyWait with the prompt, until one is exactly
// y, Y, n or N, or Ctrl+C (a no), and returns true for yes. The caller
// prints the question first. When no key can be read at all it says so and
// answers no.
bool AskYesNo(const char* prompt);

// How long after the key that answered the question an Enter still counts
// as part of the answer.
constexpr std::chrono::milliseconds kAnswerEnterWindow{1000};

// Whether the closing wait takes key, the first key press it reads after
// the key that answered the question, for part of that answer rather than
// the key that ends it: an Enter (CR or LF; a terminal's CR LF is one key
// press), typed by the habit of every other prompt, that was already
// waiting as the closing wait began or came within kAnswerEnterWindow of
// the answer.
bool IsTheAnswersEnter(int key, bool waiting_as_the_wait_began,
                       std::chrono::steady_clock::duration since_the_answer);

// Waits, in a KeyWait with the prompt, for one key press, whichever it is,
// or until the console cannot be read. Right after a question, the Enter
// that IsTheAnswersEnter takes for part of the answer is read and skipped.
void WaitForKey(const char* prompt);

// While it lives, the signals and console events that would end the program
// are held; they take effect when it ends. For a span of writes that must
// not be cut short. Holds may nest.
class SignalHold {
 public:
  SignalHold();
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
};

}  // namespace pakmender
