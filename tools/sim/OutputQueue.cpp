/*
 * Keeps one byte buffer for writing and a list of packets for reporting, tied together by stream
 * offsets that keep counting when the buffer is compacted or emptied.
 */
#include "OutputQueue.h"

#include <cerrno>

namespace tqsim {

void OutputQueue::push(OutPacket packet)
{
    // Waiting until the written front is half the buffer keeps the move cheap: with head_ at 600
    // of 1000, only 400 bytes move.
    if (head_ > 0 && head_ >= bytes_.size() / 2) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
    bytes_.insert(bytes_.end(), packet.bytes.begin(), packet.bytes.end());
    queued_ += packet.bytes.size();
    entries_.push_back({std::move(packet), queued_});
}

OutputQueue::Result OutputQueue::flush(const WriteFn& write, const SentFn& sent)
{
    while (!empty()) {
        const long n = write(bytes_.data() + head_, pendingBytes());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return (errno == EAGAIN || errno == EWOULDBLOCK) ? Result::WouldBlock : Result::Failed;
        }
        if (n == 0)
            return Result::WouldBlock;
        head_ += static_cast<std::size_t>(n);
        written_ += static_cast<std::uint64_t>(n);
        // With packets of 5 and 3 bytes, a write of 6 completes the first; the second waits for
        // offset 8.
        completeUpTo(written_, sent);
    }
    bytes_.clear();
    head_ = 0;
    return Result::Drained;
}

void OutputQueue::clear()
{
    bytes_.clear();
    head_ = 0;
    entries_.clear();
    // Offsets do not restart, so written_ must catch up with queued_, or later packets would be
    // reported too late.
    written_ = queued_;
}

void OutputQueue::completeUpTo(std::uint64_t offset, const SentFn& sent)
{
    while (!entries_.empty() && entries_.front().end <= offset) {
        if (sent)
            sent(entries_.front().packet);
        entries_.pop_front();
    }
}

}  // namespace tqsim
