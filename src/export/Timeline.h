#pragma once
// What the samples' times of day say about a recording: its sample rate,
// where midnight was crossed, and where samples are missing.
//
// The times are when each data packet was taken in: the PC's clock to the
// millisecond in a .dat, the port reader's stamp to the microsecond in a
// link capture. Packets come in bursts (one serial read delivers several), so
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

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

// One of the module's transmission rates (ModuleRates), samples per second.
bool IsModuleRate(int rate);

// Milliseconds since the first sample, with midnight crossings (a step back
// by more than 12 hours) unwrapped. Each index at which midnight was crossed
// is added to *midnights when given.
std::vector<std::int64_t> ElapsedMs(const TSampleRecord* samples, int n, std::vector<int>* midnights = nullptr);

// A change of the local clock between two samples stamped with local times
// of day: the zone's offset from UTC changed (daylight saving time began or
// ended) while the recording ran.
struct ClockChange {
    int index = 0;          // the first sample after the change
    std::int64_t stepMs = 0;  // how far the clock moved: +3600000 put forward, -3600000 back
    QDateTime atUtc;        // when the zone changed
    int offsetBefore = 0;   // seconds east of UTC
    int offsetAfter = 0;
    QDate dateBefore;       // the local dates and times of day of the samples on either side
    int msBefore = 0;
    QDate dateAfter;
    int msAfter = 0;
};
// The zone's changes that fall between two samples of a recording stamped
// in that zone's local time: a step between two samples is one when the
// sample before it was taken before the change by the old offset, the one
// after it at or after the change by the new offset, and the step less the
// change is shorter than the step itself (so a small step back of the clock
// inside an hour that autumn repeats is not taken for one). elapsedMs as
// ElapsedMs gives it, midnights its crossings, firstDate the first sample's
// local date (none is found without it). At most one step per change.
std::vector<ClockChange> FindClockChanges(const TSampleRecord* samples, const std::vector<std::int64_t>& elapsedMs,
                                          const std::vector<int>& midnights, const QDate& firstDate,
                                          const QTimeZone& zone);
// Takes the changes out of the elapsed times: the samples after each change
// are moved by its step, so that they count the time that truly passed.
void RemoveClockChanges(std::vector<std::int64_t>& elapsedMs, const std::vector<ClockChange>& changes);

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
    // millisecond, the resolution of a .dat's times.
    QString Text() const;
};
// Each sample's time since the first, in microseconds: a source hands them
// to its sink in sample order, from the first sample, each time it is asked
// (each pass of the gap finder reads its source once, so a recording of any
// length is never held in memory).
using ElapsedSink = std::function<void(std::int64_t elapsedUs)>;
using ElapsedSource = std::function<void(const ElapsedSink&)>;
// The source of a recording's elapsed milliseconds held in memory.
ElapsedSource ElapsedFromMs(const std::vector<std::int64_t>& elapsedMs);

// A recording's timeline is found in two passes over its times, each fed
// the samples' elapsed microseconds in sample order. The settled lag of a
// sample looks at most `lookahead` samples ahead (0: to the end of its
// stretch), which bounds the memory a pass needs (a burst held in the
// port's queue for longer than that is measured against its own samples
// only).

// What the first pass learns of the times' own jitter: how far the settled
// lag must rise to be a gap, and how late a read may come and still count
// as settled.
struct GapLimits {
    double thresholdUs = 0;
    double settledWithinUs = 0;
};

// The first pass: how late samples come against their settled schedule.
class JitterPass {
public:
    JitterPass(double rate, int lookahead);
    ~JitterPass();
    JitterPass(const JitterPass&) = delete;
    JitterPass& operator=(const JitterPass&) = delete;
    void Add(std::int64_t elapsedUs);
    // After the last sample.
    GapLimits Finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A continuous run of samples: a gap or a step back of the clock ends one.
struct Stretch {
    int first = 0;       // its first sample
    int end = 0;         // one past its last
    double startUs = 0;  // when the module sent its first sample, in elapsed microseconds
};

struct Timeline {
    // Midnight crossings, gaps and steps back of the clock, in sample order
    // (at the same sample: midnight first). A gap's seconds are the time
    // between the stretch before it and the one after it.
    std::vector<TimelineEvent> events;
    std::vector<Stretch> stretches;  // at least one; in sample order, end to first
    int gaps = 0;
    int backs = 0;
    // The gaps' lengths as the settled lag rose at them, in microseconds.
    double missingUs = 0;
};

// The second pass: the gaps and the steps back, and so the stretches, with
// when the module sent each stretch's first sample: the earliest the
// stretch's arrivals allow (each sample arrived no earlier than it was sent,
// at `rate` from the stretch's first on).
class StretchPass {
public:
    StretchPass(double rate, int lookahead, const GapLimits& limits);
    ~StretchPass();
    StretchPass(const StretchPass&) = delete;
    StretchPass& operator=(const StretchPass&) = delete;
    void Add(std::int64_t elapsedUs);
    // After the last sample: the gaps and the steps back, their lengths as
    // the settled lag shows them, with the midnights (at the same sample:
    // midnight first).
    std::vector<TimelineEvent> Events(const std::vector<int>& midnights);
    // After the last sample: the timeline. A stretch starts when the module
    // sent its first sample, and after a gap not before the stretch before
    // it ended (after a step back of the clock, anywhere); the first not
    // before earliestUs. A gap's length is then the time between the two
    // stretches, to within the arrivals' lateness rather than the lateness
    // of single samples.
    Timeline Finish(const std::vector<int>& midnights, qint64 earliestUs);
    // After Finish or Events: the rate to find the timeline again at, or 0
    // when this one's rate serves. The settled lag looks ahead as far as
    // `lookahead` samples or its stretch's end, so a module off the rate
    // the passes took (a crystal some tens of ppm off, at 300/s 10 ms in
    // three minutes) lowers it over that span and hides a gap before a
    // later low. The module's own rate is the median slope of the lower
    // envelope over pieces (of 10 s to 5 min, the longest there are five
    // of), cut at the gaps and steps back found; within 0.1 % of the
    // passes' rate, it is followed when it moves a sample by a quarter of
    // a period over that span.
    double RateToFollow() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The two passes over a source at a rate; when the module's own rate
// differs enough (StretchPass::RateToFollow), both again at that rate.
Timeline FindTimelineAt(const ElapsedSource& times, const std::vector<int>& midnights, double rate, int lookahead,
                        qint64 earliestUs);

// Both passes over a source, or the timeline of a recording of unknown rate
// (rate 0: its midnights only, one stretch from 0).
Timeline FindTimeline(const ElapsedSource& times, const std::vector<int>& midnights, int rate, int lookahead = 0,
                      qint64 earliestUs = std::numeric_limits<qint64>::min());
// The timeline of samples of unknown rate: the midnights, one stretch.
Timeline UntimedTimeline(int count, const std::vector<int>& midnights);

// The events both passes find over a source: gaps with their lengths as the
// settled lag rose at them.
std::vector<TimelineEvent> FindEvents(const ElapsedSource& times, const std::vector<int>& midnights, int rate,
                                      int lookahead = 0);
std::vector<TimelineEvent> FindEvents(const std::vector<std::int64_t>& elapsed,
                                      const std::vector<int>& midnights, int rate);
