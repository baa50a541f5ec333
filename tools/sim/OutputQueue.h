#pragma once
// Packets waiting to be written to the port, written whole and in order.

#include "PacketScheduler.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace tqsim {

// Holds the bytes of the queued packets back to back and writes them through
// a write function that may take fewer bytes than offered or none at all.
// No byte is lost or sent twice; a packet counts as sent once its last byte
// has been taken.
class OutputQueue {
public:
    // Like write(2): bytes taken (>= 0), or -1 with errno set.
    using WriteFn = std::function<long(const std::uint8_t* data, std::size_t size)>;
    using SentFn = std::function<void(const OutPacket& packet)>;

    enum class Result {
        Drained,     // everything written
        WouldBlock,  // the writer takes no more for now (EAGAIN, or 0 bytes)
        Failed,      // the writer failed with another error (errno kept)
    };

    void push(OutPacket packet);
    // Writes until drained or the writer stops; calls sent for each packet
    // completed, in order.
    Result flush(const WriteFn& write, const SentFn& sent);

    // Forgets everything queued, also the rest of a packet partly written.
    void clear();

    std::size_t pendingBytes() const { return bytes_.size() - head_; }
    bool empty() const { return pendingBytes() == 0; }

private:
    struct Entry {
        OutPacket packet;
        std::uint64_t end;  // stream offset just after the packet's last byte
    };

    void completeUpTo(std::uint64_t offset, const SentFn& sent);

    std::vector<std::uint8_t> bytes_;
    std::size_t head_ = 0;          // first unwritten byte in bytes_
    std::deque<Entry> entries_;     // packets not yet completely written
    std::uint64_t queued_ = 0;      // stream offset after the last queued byte
    std::uint64_t written_ = 0;     // stream offset after the last written byte
};

}  // namespace tqsim
