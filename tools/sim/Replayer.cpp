/*
 * Runs the replay as a single poll loop: write what is due, sleep, then handle signals, port opens
 * and host commands. A configuration command read from the master starts the schedule, which then
 * supplies the writes and the next wake-up time. Failed reads and writes leave hungUp_ or blocked_
 * set, and these shape the next poll.
 */
#include "Replayer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace tqsim {

namespace {
constexpr std::size_t MaxWrite = 64 * 1024;
}  // namespace

Replayer::Replayer(Pty& pty, int signalFd, ReplaySchedule& schedule)
    : pty_(pty)
    , master_(pty.master())
    , signals_(signalFd)
    , schedule_(schedule)
    , start_(std::chrono::steady_clock::now())
{
}

SimTime Replayer::now() const
{
    return std::chrono::duration_cast<SimTime>(std::chrono::steady_clock::now() - start_);
}

bool Replayer::writeDue()
{
    blocked_ = false;
    for (;;) {
        const auto due = schedule_.due(now());
        if (due.empty())
            return true;
        const ssize_t n = ::write(master_, due.data(), std::min(due.size(), MaxWrite));
        if (n > 0) {
            schedule_.take(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The unwritten bytes were never taken from the schedule, so they are offered again once
        // the port has room.
        if (n == 0 || errno == EAGAIN) {
            blocked_ = true;
            return true;
        }
        if (errno == EIO) {
            hungUp_ = true;
            return true;
        }
        std::fprintf(stderr, "tq-sim: writing to the port failed: %s\n", std::strerror(errno));
        return false;
    }
}

void Replayer::readCommands()
{
    std::uint8_t buf[4096];
    for (;;) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            // Repeated configuration commands are harmless, because start() acts only the first
            // time.
            for (const Command& c : parser_.feed(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n))))
                if (c.kind == Command::Kind::Configure)
                    schedule_.start(now());
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EIO)
            hungUp_ = true;
        return;
    }
}

int Replayer::pollTimeoutMs() const
{
    if (hungUp_)
        return HangUpRetryMs;
    if (blocked_)
        return MaxWaitMs;  // POLLOUT wakes us
    const auto next = schedule_.nextDue();
    if (!next)
        return MaxWaitMs;
    // Rounded up, since 0.4 ms cut to 0 would make the loop spin until the chunk is due. An
    // overdue chunk gives 0.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - now()).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, MaxWaitMs));
}

int Replayer::run()
{
    for (;;) {
        if (!hungUp_ && !writeDue())
            return 1;
        if (schedule_.finished() && !announced_) {
            announced_ = true;
            std::printf("tq-sim: replay finished: %zu bytes in %zu chunks\n", schedule_.totalBytes(), schedule_.chunkCount());
            std::fflush(stdout);
        }

        pollfd fds[3] = {{signals_, POLLIN, 0}, {pty_.openWatch(), POLLIN, 0}, {master_, POLLIN, 0}};
        if (blocked_)
            fds[2].events |= POLLOUT;
        // A hung-up master would make poll return at once, so it is left out and the timeout paces
        // the retry.
        const nfds_t count = hungUp_ ? 2 : 3;
        const int ready = ::poll(fds, count, pollTimeoutMs());
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "tq-sim: poll failed: %s\n", std::strerror(errno));
            return 1;
        }
        if (fds[0].revents & POLLIN)
            return 0;
        // Discarded bytes already count as taken, so they are not sent again.
        if ((fds[1].revents & POLLIN) && pty_.takeOpened())
            pty_.discardUnread();
        // Clearing the flag lets the next round try the master; if the port is still hung up, EIO
        // sets it again.
        if (hungUp_) {
            hungUp_ = false;
            continue;
        }
        if (fds[2].revents & (POLLIN | POLLHUP | POLLERR))
            readCommands();
    }
}

}  // namespace tqsim
