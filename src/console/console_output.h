// When the text that Print leaves in standard output's buffer is written
// out: one rule for both platforms, kept here. Only the platforms' console
// files include this header.
#pragma once

namespace pakmender {

// The points at which the rule is asked.
enum class OutputPoint {
  kMessagePrinted,  // Print has just given standard output a message
  kWaitBegins,      // a key is about to be waited for
  kHoldEnds,        // the outermost SignalHold is about to end
};

// Writes out what has been printed where the rule says so. After each
// message when standard output is the terminal or the console, which the
// user reads as the program goes. Before every wait, and as the outermost
// hold ends, whatever standard output is: a pipe or a file then holds the
// whole dialogue before the program waits, and before a signal or a
// console event that the hold kept back can end it. A write that fails
// (the reader of a pipe has gone, a file has reached its size limit) loses
// that text and nothing else: the run goes on.
void WriteOutOutput(OutputPoint point);

// Whether standard output is the terminal or the console. Each platform's
// console defines it.
bool StdoutIsInteractive();

}  // namespace pakmender
