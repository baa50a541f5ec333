#pragma once
// A deliberately plain packet framer, written step by step from the framing
// rules, to check PacketFramer against. It keeps its pending bytes in a
// std::string and erases from the front: slow, but easy to see it is right.
// No Qt, so fuzzers can use it too.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ReferenceFramer {
public:
    ReferenceFramer() = default;
    ReferenceFramer(std::uint8_t start, std::optional<std::uint8_t> stop, int size, int limit)
        : start_(start), stop_(stop), size_(size), limit_(limit) {}

    // A different value empties the pending bytes and clears the flag; the
    // same value changes nothing.
    void SetStartByte(std::uint8_t b) { if (b != start_) { start_ = b; Empty(); } }
    void SetStopByte(std::optional<std::uint8_t> b) { if (b != stop_) { stop_ = b; Empty(); } }
    void SetSize(int n) { if (n != size_) { size_ = n; Empty(); } }
    void SetMaxBufferSize(int n) { if (n != limit_) { limit_ = n; Empty(); } }

    // Frames one chunk; returns the packets it completes, in stream order.
    std::vector<std::string> Feed(std::string_view chunk)
    {
        std::vector<std::string> packets;
        // 1. Append the chunk.
        pending_.append(chunk);
        for (;;) {
            // 2. Without a start byte: drop everything before the first one.
            if (!inPacket_) {
                const std::size_t s = pending_.find(static_cast<char>(start_));
                if (s == std::string::npos)
                    break;
                pending_.erase(0, s);
                inPacket_ = true;
            }
            if (size_ > 0) {
                // 3. Sized: the first size bytes, whatever they hold.
                if (pending_.size() < static_cast<std::size_t>(size_))
                    break;
                packets.push_back(pending_.substr(0, size_));
                pending_.erase(0, size_);
                inPacket_ = false;
            } else if (stop_) {
                // 4. Up to and including the first stop byte after the start byte.
                const std::size_t t = pending_.find(static_cast<char>(*stop_), 1);
                if (t == std::string::npos)
                    break;
                packets.push_back(pending_.substr(0, t + 1));
                pending_.erase(0, t + 1);
                inPacket_ = false;
            } else {
                break;  // no size and no stop byte: nothing can be cut
            }
        }
        // 5. The buffer limit, after cutting.
        if (static_cast<long long>(pending_.size()) >= limit_)
            Empty();
        return packets;
    }

    const std::string& Pending() const { return pending_; }
    bool InPacket() const { return inPacket_; }

private:
    void Empty()
    {
        pending_.clear();
        inPacket_ = false;
    }

    std::uint8_t start_ = 0;
    std::optional<std::uint8_t> stop_;
    int size_ = 0;
    int limit_ = 1024;
    std::string pending_;
    bool inPacket_ = false;
};
