#pragma once
// This process's memory as the kernel counts it (/proc/self/status), for
// tests and benchmarks that bound what a piece of work keeps or adds.

#include <functional>

namespace testsupport {

// A line "Name:  N kB" of /proc/self/status (name with its colon, "VmRSS:"),
// in KiB; -1 when there is no such line.
long StatusKb(const char* name);

// The resident set once freed memory has gone back to the system.
long RssKb();

// The most memory work added to this process at any moment, in KiB: the
// peak resident set is set back to the present one first (clear_refs), then
// read after the work.
long PeakAddedKb(const std::function<void()>& work);

}  // namespace testsupport
