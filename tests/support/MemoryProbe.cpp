/*
 * Looks up figures by line prefix in the kernel's status text, reread on each call.
 */
#include "MemoryProbe.h"

#include <fstream>
#include <string>

#include <malloc.h>

namespace testsupport {

long StatusKb(const char* name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // stol skips the padding and stops at the unit, so "VmRSS:  1234 kB" gives 1234.
    while (std::getline(status, line))
        if (line.rfind(name, 0) == 0)
            return std::stol(line.substr(std::string(name).size() + 1));
    return -1;
}

long RssKb()
{
    ::malloc_trim(0);
    return StatusKb("VmRSS:");
}

long PeakAddedKb(const std::function<void()>& work)
{
    {
        std::ofstream reset("/proc/self/clear_refs");
        // Buffered until the stream closes at the brace, which puts the reset before the baseline
        // reading.
        reset << "5";
    }
    const long before = StatusKb("VmRSS:");
    work();
    return StatusKb("VmHWM:") - before;
}

}  // namespace testsupport
