#pragma once
// The packet rate and the gaps of a check run, read off the stamped stream
// of reads of each configuration: plain functions over what was recorded,
// with the rate's limits.

#include "Measurement.h"
#include "Plan.h"
#include "StampedStream.h"

#include <cstdint>
#include <utility>
#include <vector>

// Data later than this is taken as missing.
constexpr std::int64_t LateUs = 1000000;

// The rate code (0..3) of packets per second; 1 (100 per second) for
// another number.
int RateCode(int packetsPerSecond);

// Data packets missing in the reads of one configuration at nominal
// packets per second: each place (the stamp of the first read after it)
// with the packets missing there, at least gapPeriods - 0.25 of them
// (the deficit's steps, FindDeficitSteps). Steps where a late sender cannot
// be told from a lost packet (near the end of the reads, or after untilUs)
// are no gaps; their places go to *doubtful when given.
std::vector<std::pair<std::int64_t, std::int64_t>> FindGaps(const StampedStream& reads, double nominal,
                                                             double gapPeriods, std::int64_t untilUs,
                                                             std::vector<std::int64_t>* doubtful = nullptr);

// The stretch of a run one configuration brought: from its first packet of
// the configured size (and the settling time) to the next configuration.
struct Segment {
    int RateCode = 0;
    std::int64_t BeginUs = 0, EndUs = 0;
};

// A stretch of reads at one rate between gaps and doubtful steps, the
// packets of its gaps counted in.
struct Stretch {
    int RateCode = 0;
    StampedStream Reads;
};

// The timing of a whole run.
struct PacketTiming {
    int Gaps = 0;                // places where packets are missing
    std::int64_t Missing = 0;    // packets missing there
    std::vector<Stretch> Stretches;  // for the rates
    // Each segment with reads, and its gaps (for a diagnostic dump).
    struct SegmentGaps {
        Segment Of;
        std::size_t Reads = 0;
        std::int64_t FirstReadUs = 0;
        std::vector<std::pair<std::int64_t, std::int64_t>> Gaps;
    };
    std::vector<SegmentGaps> Segments;
};

// Each segment on its own (a module may begin its packets anew after a
// configuration), single missing packets counted.
PacketTiming MeasurePacketTiming(const std::vector<Segment>& segments, const StampedStream& reads, double gapPeriods);

// A rate step's measurements, one for each of its rates, each over every
// stretch at that rate.
std::vector<Measurement> MeasureRates(const PlanStep& step, const PacketTiming& timing);
