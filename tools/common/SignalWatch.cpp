/*
 * Blocks the three termination signals and opens a descriptor for the same set, from which take()
 * reads one signal per call.
 */
#include "SignalWatch.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

#include <sys/signalfd.h>
#include <unistd.h>

namespace toolcli {

namespace {

std::runtime_error SystemError(const char* what, int err)
{
    return std::runtime_error(std::string(what) + ": " + std::strerror(err));
}

} // namespace

SignalWatch::SignalWatch()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        throw SystemError("cannot block the termination signals", errno);
    // The signals are blocked by now, so one that arrives before this call stays pending for the
    // descriptor instead of killing the process.
    fd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0)
        throw SystemError("cannot watch the termination signals", errno);
}

SignalWatch::~SignalWatch()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int SignalWatch::take()
{
    signalfd_siginfo info{};
    // The descriptor is non-blocking: with nothing pending the read fails at once and the result
    // is 0.
    const ssize_t n = ::read(fd_, &info, sizeof info);
    return n == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
}

} // namespace toolcli
