// How a message that Print formats reaches standard output: one rule for
// both platforms, kept here. Only the platforms' console files include this
// header.
//
// Every message is written out as it is printed, whatever standard output
// is: the terminal or the console, which the user reads as the program
// goes; a pipe, whose reader may show each line as it comes (tee) or act on
// it (grep, head); a file. Nothing is left in a buffer, so a signal or a
// console event that ends the program at any point, before the question as
// much as at it, loses no message printed before it. A terminal that takes
// no more for now (opened non-blocking, or its output stopped with Ctrl+S)
// is waited for. A write that fails (the reader of a pipe has gone, a file
// has reached its size limit) loses that text and nothing else: the run
// goes on.
#pragma once

#include <string>

namespace pakmender {

// Writes one message, all of it, to standard output as the rule says. Each
// platform's console defines it; Print formats the message and calls it.
void WriteOutMessage(const std::string& text);

}  // namespace pakmender
