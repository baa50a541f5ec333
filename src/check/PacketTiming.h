#pragma once
// The packet rate and the gaps of a check run, from the chunk marks (arrival
// time, data packets so far) of each configuration: plain functions over
// what was recorded, with the rate's limits.

#include "Measurement.h"
#include "Plan.h"
#include "Signals.h"

#include <cstdint>
#include <utility>
#include <vector>

// Data later than this is taken as missing.
constexpr std::int64_t LateUs = 1000000;

// The rate code (0..3) of packets per second; 1 (100 per second) for
// another number.
int RateCode(int packetsPerSecond);

// Data packets missing between the marks of one configuration: each place
// (the arrival time of the first mark after it) with the packets missing
// there, at least gapPeriods - 0.25 of them. Steps where a late sender
// cannot be told from a lost packet (near the end of the marks, or after
// untilUs) are no gaps; their places go to *doubtful when given.
std::vector<std::pair<std::int64_t, std::int64_t>> FindGaps(const std::vector<ChunkMark>& marks, double nominal,
                                                             double gapPeriods, std::int64_t untilUs,
                                                             std::vector<std::int64_t>* doubtful = nullptr);

// The stretch of a run one configuration brought: from its first packet of
// the configured size (and the settling time) to the next configuration.
struct Segment {
    int RateCode = 0;
    std::int64_t BeginUs = 0, EndUs = 0;
};

// A stretch of marks as seconds and packets from its first mark, the
// packets of its gaps counted in.
struct Fitted {
    int RateCode = 0;
    std::vector<double> t, n;
};

// The slope of the lowest line over every point of the stretches (one
// slope, each stretch its own offset), within 20 % of nominal.
double UpperLineSlope(const std::vector<const Fitted*>& stretches, double nominal);

// The timing of a whole run.
struct PacketTiming {
    int Gaps = 0;                // places where packets are missing
    std::int64_t Missing = 0;    // packets missing there
    // Between gaps and doubtful steps, for the rates.
    std::vector<Fitted> Stretches;
    // Each segment with marks, and its gaps (for a diagnostic dump).
    struct SegmentGaps {
        Segment Of;
        std::size_t Marks = 0;
        std::int64_t FirstMarkUs = 0;
        std::vector<std::pair<std::int64_t, std::int64_t>> Gaps;
    };
    std::vector<SegmentGaps> Segments;
};

// Each segment on its own (a module may begin its packets anew after a
// configuration), single missing packets counted.
PacketTiming MeasurePacketTiming(const std::vector<Segment>& segments, const std::vector<ChunkMark>& marks,
                                 double gapPeriods);

// A rate step's measurements, one for each of its rates, each over every
// stretch at that rate.
std::vector<Measurement> MeasureRates(const PlanStep& step, const PacketTiming& timing);
