#pragma once
// Plays back the received side of a link capture: which bytes are due when.

#include "PacketScheduler.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tqsim {

// The bytes the module sent, back to back, and where each captured chunk
// ends, with its time relative to the moment the replay starts.
struct ReplayData {
    struct Chunk {
        std::int64_t offsetUs;  // after the start of the replay
        std::size_t end;        // offset in bytes just after the chunk
    };
    std::vector<std::uint8_t> bytes;
    std::vector<Chunk> chunks;
};

// Nothing is due before start(). Then chunk k is due at the start plus its
// offset (absolute times, so the pace does not drift); in fast mode every
// byte is due at once.
class ReplaySchedule {
public:
    ReplaySchedule(ReplayData data, bool fast);

    void start(SimTime now);
    bool started() const { return started_; }

    // The bytes due at now that have not been taken yet.
    std::span<const std::uint8_t> due(SimTime now);
    // Marks n bytes of due() as written.
    void take(std::size_t n);
    // When further bytes fall due; nothing when all are due (or before start).
    std::optional<SimTime> nextDue() const;
    // Every byte taken.
    bool finished() const { return started_ && taken_ == data_.bytes.size(); }

    std::size_t bytesTaken() const { return taken_; }
    std::size_t totalBytes() const { return data_.bytes.size(); }
    std::size_t chunkCount() const { return data_.chunks.size(); }

private:
    ReplayData data_;
    bool fast_;
    bool started_ = false;
    SimTime start_{};
    std::size_t dueChunks_ = 0;  // chunks due so far
    std::size_t taken_ = 0;      // bytes written so far
};

}  // namespace tqsim
