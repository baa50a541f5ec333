#pragma once
// What the samples' times of day say about a recording: its sample rate,
// where midnight was crossed, and where samples are missing.
//
// The times are the PC's clock when each data packet was taken in, to the
// millisecond. Packets come in bursts (one serial read delivers several), so
// single steps between neighbours jump between 0 and several periods even
// when nothing is lost. A sample cannot be taken in before it was sent, so the
// earliest arrivals trace the module's own pace: the lowest lag over all samples
// from then on (the settled lag). A gap is where that pace jumps forward by
// more than 1.5 sample periods and more than the times' own jitter (the 99th
// percentile of how late samples come against it): smaller gaps cannot be
// told from lateness. Samples held in the port's queue come in one burst,
// late; they were sent before the loss, so the gap is placed after them,
// where the lag has settled again.

#include "Commands.h"
#include "SampleRecord.h"

#include <QString>

#include <cstdint>
#include <vector>

// One of the module's transmission rates (ModuleRates), samples per second.
bool IsModuleRate(int rate);

// Milliseconds since the first sample, with midnight crossings (a step back
// by more than 12 hours) unwrapped. Each index at which midnight was crossed
// is added to *midnights when given.
std::vector<std::int64_t> ElapsedMs(const TSampleRecord* samples, int n, std::vector<int>* midnights = nullptr);

struct RateEstimate {
    int rate = 0;         // 50, 100, 150 or 300; 0 when it cannot be told
    double measured = 0;  // samples per second the times show (0 if none)
    QString error;        // why not, when rate is 0
};
// The median step over up to 100 samples, snapped to the nearest module rate
// (within a factor 1.25).
RateEstimate EstimateRate(const std::vector<std::int64_t>& elapsed);

struct TimelineEvent {
    enum Kind { Midnight, Gap, TimeBack };
    Kind kind;
    int index;       // the first sample after the event
    double seconds;  // gap: time missing; time back: how far; midnight: 0
    QString Text() const;  // "midnight", "gap 1.23 s", "time back 0.25 s"
};
// Midnight crossings, gaps and steps back of the clock, in sample order (at
// the same sample: midnight first).
std::vector<TimelineEvent> FindEvents(const std::vector<std::int64_t>& elapsed,
                                      const std::vector<int>& midnights, int rate);

// When the module sent sample `first` of the stretch [first, end), in the
// elapsed milliseconds: the earliest the stretch's arrivals allow (each
// sample arrived no earlier than it was sent, at `rate` from `first` on).
double ScheduleStartMs(const std::vector<std::int64_t>& elapsed, int first, int end, int rate);
