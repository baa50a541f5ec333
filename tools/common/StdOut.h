#pragma once
// Standard output of the companion tools, with its failures reported: a
// write that did not reach stdout (a full disk, /dev/full, a closed pipe)
// ends the program with one line on stderr and a non-zero status instead of
// a silent 0. Plain C++ (stdio).

#include <string>
#include <string_view>

namespace toolcli {

// Writes text to stdout; the first failure is kept for StdoutError().
void Out(std::string_view text);

// Pushes what was written out now (e.g. a line a second, to be seen as it
// comes); a failure is kept for StdoutError().
void Flush();

// Flushes stdout. "" when everything written to it so far arrived, else
// "write error on standard output: REASON". Once asked for, the error counts
// as reported: the exit check below stays quiet about it.
std::string StdoutError();

// Registers a check at exit, for whatever the program writes to stdout:
// when a write failed and no one reported it (StdoutError), it prints
// "TOOL: write error on standard output: REASON" on stderr and ends the
// program with exitCode. Call once, early in main.
void ReportStdoutErrorAtExit(const char* tool, int exitCode);

} // namespace toolcli
