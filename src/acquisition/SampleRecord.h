#pragma once
// One time-stamped sample and the fixed recording buffer that holds a run.

#include <cstddef>
#include <cstdint>
#include <memory>

class QTime;

// 16 bytes: the local time of day (fraction of a day) and one raw byte per
// channel in channel order I, II, III, aVR, aVL, aVF, C1, Resp. The same
// layout is the record of a .dat file.
struct TSampleRecord {
    double TimeOfDay = 0.0;
    std::uint8_t Channels[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};
static_assert(sizeof(TSampleRecord) == 16, "TSampleRecord must be 16 bytes");
static_assert(offsetof(TSampleRecord, TimeOfDay) == 0);
static_assert(offsetof(TSampleRecord, Channels) == 8);

constexpr int ChannelCount = 8;
constexpr int SampleCapacity = 100000;

// (milliseconds since local midnight) / 86400000.
double TimeOfDayFromMs(int msSinceMidnight);
double TimeOfDayFrom(const QTime& t);

// The recording: exactly SampleCapacity records allocated once, and the
// number of records of the current recording. Appending never allocates.
class TRecording {
public:
    TRecording();
    TRecording(const TRecording&) = delete;
    TRecording& operator=(const TRecording&) = delete;

    TSampleRecord* SampleBuffer() { return buffer_.get(); }
    const TSampleRecord* SampleBuffer() const { return buffer_.get(); }

    int PacketCount = 0;

    void Start() { PacketCount = 0; }
    bool Full() const { return PacketCount >= SampleCapacity; }
    // Precondition: !Full(). Increments PacketCount and returns the new record.
    TSampleRecord& Append() { ++PacketCount; return buffer_[PacketCount - 1]; }
    // Precondition: PacketCount >= 1.
    const TSampleRecord& Newest() const { return buffer_[PacketCount - 1]; }

private:
    struct FreeRecords {
        void operator()(TSampleRecord* p) const;
    };
    std::unique_ptr<TSampleRecord[], FreeRecords> buffer_;
};
