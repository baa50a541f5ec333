#include "Simulator.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace tqsim {

namespace {

// Fast mode refills the queue when it runs below this.
constexpr std::size_t FastLowWater = 4096;
// Timed mode: while the port is not read, new data packets are dropped once
// this much is waiting, like bytes sent on a line nobody listens to.
constexpr std::size_t BacklogLimit = 64 * 1024;

}  // namespace

Simulator::Simulator(Pty& pty, int signalFd, PacketScheduler& scheduler, bool fast, SimRecord* record,
                     double burstMs)
    : pty_(pty)
    , master_(pty.master())
    , signals_(signalFd)
    , scheduler_(scheduler)
    , fast_(fast)
    , record_(record)
    , start_(std::chrono::steady_clock::now())
    , burst_(static_cast<SimTime::rep>(burstMs * 1e6))
    , nextBurst_(burst_)
{
}

// Without bursts, always. With them, from each burst's moment until the
// bytes held by then are written.
bool Simulator::mayWrite()
{
    if (burst_.count() == 0)
        return true;
    const SimTime t = now();
    if (t >= nextBurst_) {
        burstOpen_ = true;
        nextBurst_ += burst_ * ((t - nextBurst_) / burst_ + 1);
    }
    return burstOpen_;
}

SimTime Simulator::now() const
{
    return std::chrono::duration_cast<SimTime>(std::chrono::steady_clock::now() - start_);
}

void Simulator::produce()
{
    std::vector<OutPacket> due;
    if (fast_) {
        if (queue_.pendingBytes() < FastLowWater)
            scheduler_.collectDue(now(), due, PacketScheduler::FastBatch);
    } else {
        scheduler_.collectDue(now(), due);
    }
    for (OutPacket& p : due) {
        if (!fast_ && p.kind == OutPacket::Kind::Data && queue_.pendingBytes() >= BacklogLimit)
            continue;
        queue_.push(std::move(p));
    }
}

void Simulator::packetSent(const OutPacket& packet)
{
    if (!record_)
        return;
    if (packet.kind == OutPacket::Kind::Data) {
        record_->Append(packet.bytes.data(), packet.bytes.size());
        ++dataSent_;
        if (scheduler_.countReached() && dataSent_ == scheduler_.dataPacketsMade())
            record_->Complete();  // the recording is complete: at its name now
    } else if (packet.kind == OutPacket::Kind::Pulse) {
        record_->Flush();  // once a second
    }
}

bool Simulator::writePending()
{
    const auto result = queue_.flush(
        [this](const std::uint8_t* data, std::size_t size) { return static_cast<long>(::write(master_, data, size)); },
        [this](const OutPacket& p) { packetSent(p); });
    if (result == OutputQueue::Result::Failed) {
        if (errno == EIO) {
            hungUp_ = true;
            return true;
        }
        std::fprintf(stderr, "tq-sim: writing to the port failed: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

void Simulator::readCommands()
{
    std::uint8_t buf[4096];
    for (;;) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            std::vector<Command> commands;
            parser_.feed(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)), commands);
            std::vector<OutPacket> answers;
            for (const Command& c : commands)
                scheduler_.handle(c, now(), answers);
            for (OutPacket& p : answers)
                queue_.push(std::move(p));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EIO)
            hungUp_ = true;  // no slave open: poll would report it at once, again and again
        return;
    }
}

// A program has opened the port: what it did not read before is dropped, as
// on a serial line nobody was listening to, and the stream goes on from a
// packet boundary.
void Simulator::portOpened()
{
    pty_.discardUnread();
    queue_.clear();
}

int Simulator::pollTimeoutMs() const
{
    if (hungUp_)
        return HangUpRetryMs;
    const SimTime t = now();
    const auto next = scheduler_.nextDue(t);
    if (!next)
        return MaxWaitMs;
    if (fast_ && queue_.pendingBytes() < FastLowWater && *next <= t)
        return 0;
    if (*next <= t)
        return queue_.empty() ? 0 : MaxWaitMs;  // waiting for the port to take the backlog
    SimTime wake = *next;
    if (burst_.count() != 0 && !burstOpen_ && !queue_.empty())
        wake = std::min(wake, nextBurst_);
    if (wake <= t)
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wake - t).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, MaxWaitMs));
}

int Simulator::run()
{
    for (;;) {
        produce();
        const bool writing = mayWrite();
        if (hungUp_)
            queue_.clear();  // nobody has the port open: the packets go nowhere
        else if (writing && !writePending())
            return 1;
        if (writing && queue_.empty())
            burstOpen_ = false;  // this burst is out: the next waits for its moment
        if (record_ && record_->Failed()) {
            std::fprintf(stderr, "tq-sim: %s\n", record_->Error().c_str());
            return 1;
        }

        pollfd fds[3] = {{signals_, POLLIN, 0}, {pty_.openWatch(), POLLIN, 0}, {master_, POLLIN, 0}};
        if (!queue_.empty() && mayWrite())
            fds[2].events |= POLLOUT;
        const nfds_t count = hungUp_ ? 2 : 3;
        const int ready = ::poll(fds, count, pollTimeoutMs());
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "tq-sim: poll failed: %s\n", std::strerror(errno));
            return 1;
        }
        if (fds[0].revents & POLLIN)
            return 0;
        if ((fds[1].revents & POLLIN) && pty_.takeOpened())
            portOpened();
        if (hungUp_) {
            hungUp_ = false;  // look again after the pause
            continue;
        }
        if (fds[2].revents & (POLLIN | POLLHUP | POLLERR))
            readCommands();
    }
}

}  // namespace tqsim
