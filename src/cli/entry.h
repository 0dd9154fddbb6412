// The program's entry: usage or one run, then the closing key wait.
#pragma once

namespace pakmender {

// Runs the program for its command line (argv[0] is the program's name; the
// arguments are bytes on POSIX, WTF-8 on Windows) and gives the exit
// status, which is always 0.
int RunPakmender(int argc, const char* const* argv);

}  // namespace pakmender
