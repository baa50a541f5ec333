#pragma once
// What a check run records from the module: the data samples, the chunk
// marks and the pulse and status packets with their arrival times, and the
// windows cut from them under one configuration. Plain data; the runner
// fills it, the measurements and the report's pictures read it.

#include "Commands.h"
#include "PacketDecoders.h"
#include "StampedStream.h"

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// One data packet: arrival time and the sample of each channel (by channel
// index; 0 for channels not in the packet).
struct DataSample {
    qint64 Us = 0;
    std::array<std::uint8_t, 8> V{};
};

// The samples of the channels of mask in a data packet, by channel index;
// nothing when the packet is not mask's size.
std::optional<std::array<std::uint8_t, 8>> DataValues(QByteArrayView packet, ChannelMask mask);

// Everything received in a run, in arrival order.
struct RecordedStream {
    std::vector<DataSample> Data;
    StampedStream Reads;                                   // the reads that brought data packets
    std::vector<std::pair<qint64, int>> Pulses;            // the module's heart rate, per minute
    std::vector<std::pair<qint64, StatusFields>> Status;   // status packets
};

// What came in under one configuration over a stretch of time.
struct Window {
    ModuleSettings Settings;
    qint64 BeginUs = 0, EndUs = 0;
    std::vector<DataSample> Data;
    StampedStream Reads;  // from BeginUs to EndUs, at the configured rate
    // The gaps found before the last second and a half: the arrival time of
    // the first chunk after each, and the packets missing there. Data holds
    // that many copies of the sample before it.
    std::vector<std::pair<std::int64_t, std::int64_t>> GapsAt;
    std::vector<int> Pulses;
    // Ended before its time because what it was recorded for had been seen
    // (enough beats): as good as a recording of the full time.
    bool Settled = false;

    double Rate() const;  // configured samples per second
    double Seconds() const { return static_cast<double>(EndUs - BeginUs) / 1e6; }
    std::vector<double> Channel(int k) const;
    // The last seconds of a channel.
    std::vector<double> Tail(int k, double seconds) const;
};

// The part of a stream from beginUs to endUs under settings s. The samples
// stand on their time line: a gap (of at least gapPeriods packets) is filled
// with the last sample before it, so times taken from sample counts stay
// right.
Window CutWindow(const RecordedStream& stream, const ModuleSettings& s, qint64 beginUs, qint64 endUs,
                 double gapPeriods);

// A window the run measured, with the plan's steps (by index) that measured it.
struct Recording {
    Window Data;
    std::vector<std::size_t> Steps;
};
