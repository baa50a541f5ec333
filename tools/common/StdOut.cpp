#include "StdOut.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace toolcli {

namespace {

int firstErrno = 0;      // of the first failed write or flush
bool failed = false;
bool reported = false;
const char* exitTool = nullptr;
int exitStatus = 1;

void Check()
{
    if (failed)
        return;  // the first failure's reason is kept
    errno = 0;
    if (std::fflush(stdout) != 0 && !firstErrno)
        firstErrno = errno;
    if (std::ferror(stdout))
        failed = true;
}

void AtExit()
{
    Check();
    if (!failed || reported)
        return;
    const std::string line = std::string(exitTool) + ": write error on standard output: "
                             + std::strerror(firstErrno ? firstErrno : EIO) + "\n";
    std::fputs(line.c_str(), stderr);
    // The status the program returned said success or something else; a lost
    // output overrides it. No further exit handler or destructor runs.
    std::_Exit(exitStatus);
}

} // namespace

void Flush()
{
    Check();
}

void Out(std::string_view text)
{
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        failed = true;
        if (!firstErrno)
            firstErrno = errno;
    }
}

std::string StdoutError()
{
    Check();
    if (!failed)
        return std::string();
    reported = true;
    return std::string("write error on standard output: ") + std::strerror(firstErrno ? firstErrno : EIO);
}

void ReportStdoutErrorAtExit(const char* tool, int exitCode)
{
    if (exitTool)
        return;
    exitTool = tool;
    exitStatus = exitCode;
    std::atexit(AtExit);
}

} // namespace toolcli
