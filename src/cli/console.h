// Console services: every message the program prints and every key it reads
// passes through these three operations.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define PAKMENDER_PRINTF_FORMAT(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define PAKMENDER_PRINTF_FORMAT(fmt, first)
#endif

// Formats like printf and writes the text to standard output. On a console the
// text is on the screen before Print returns; to a file or a pipe it is left to
// the stream's buffering. Adds no line end of its own.
void Print(const char* format, ...) PAKMENDER_PRINTF_FORMAT(1, 2);

// Waits for one key press on the console itself (never standard input) and
// returns its code, 0 to 255, or -1 when the console cannot be read. Echo,
// line editing and Ctrl+C processing are off for the read only. A special key
// yields several codes, one per call, the later ones without a wait.
int ReadKey();

// Reads keys until one is y, Y, n or N and returns true for yes. Prints
// nothing. When no key can be read at all it answers no.
bool AskYesNo();
