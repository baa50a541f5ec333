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
#include <functional>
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
    // "midnight", "gap 1.234 s", "time back 0.250 s": to the nearest
    // millisecond, the times' own resolution.
    QString Text() const;
};
// Each sample's time since the first, in microseconds: a source hands them
// to its sink in sample order, from the first sample, each time it is asked
// (the gap finder reads its source several times, so a recording of any
// length is never held in memory).
using ElapsedSink = std::function<void(std::int64_t elapsedUs)>;
using ElapsedSource = std::function<void(const ElapsedSink&)>;
// The source of a recording's elapsed milliseconds held in memory.
ElapsedSource ElapsedFromMs(const std::vector<std::int64_t>& elapsedMs);

// Midnight crossings, gaps and steps back of the clock, in sample order (at
// the same sample: midnight first). The settled lag of a sample looks at most
// `lookahead` samples ahead (0: to the end of its stretch), which bounds the
// memory the search needs (a burst held in the port's queue for longer than
// that is measured against its own samples only).
std::vector<TimelineEvent> FindEvents(const ElapsedSource& times, const std::vector<int>& midnights, int rate,
                                      int lookahead = 0);
std::vector<TimelineEvent> FindEvents(const std::vector<std::int64_t>& elapsed,
                                      const std::vector<int>& midnights, int rate);

// When the module sent the first sample of each stretch, in elapsed
// microseconds: the earliest the stretch's arrivals allow (each sample arrived
// no earlier than it was sent, at `rate` from the stretch's first on).
// starts: the stretches' first samples, ascending, the first 0; a stretch
// ends where the next starts. ends: where each stretch's arrivals stop being
// looked at (the stretch's end when empty).
std::vector<double> ScheduleStartsUs(const ElapsedSource& times, const std::vector<int>& starts, int rate,
                                     const std::vector<int>& ends = {});
