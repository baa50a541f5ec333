#include "Timeline.h"

#include "Formats.h"
#include "ModuleFacts.h"
#include "StampedStream.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <optional>
#include <utility>

namespace {
constexpr std::int64_t DayMs = 86400000;
constexpr std::int64_t HalfDayMs = DayMs / 2;
}

bool IsModuleRate(int rate)
{
    return CodeOfRate(rate).has_value();
}

std::vector<std::int64_t> ElapsedMs(const TSampleRecord* samples, int n, std::vector<int>* midnights)
{
    std::vector<std::int64_t> out;
    out.reserve(std::size_t(std::max(n, 0)));
    std::int64_t at = 0;
    int prev = 0;
    for (int i = 0; i < n; ++i) {
        const int ms = MsOfDay(samples[i].TimeOfDay);
        if (i > 0) {
            std::int64_t d = ms - prev;
            if (d < -HalfDayMs) {
                d += DayMs;
                if (midnights)
                    midnights->push_back(i);
            }
            at += d;
        }
        out.push_back(at);
        prev = ms;
    }
    return out;
}

std::vector<ClockChange> FindClockChanges(const TSampleRecord* samples, const std::vector<std::int64_t>& elapsedMs,
                                          const std::vector<int>& midnights, const QDate& firstDate,
                                          const QTimeZone& zone)
{
    std::vector<ClockChange> found;
    const int n = int(elapsedMs.size());
    if (!firstDate.isValid() || !zone.isValid() || n < 2)
        return found;
    const QDate lastDate = firstDate.addDays(qint64(midnights.size()));
    struct Change {
        qint64 atMs;
        int before, after;
        QDateTime atUtc;
    };
    std::vector<Change> changes;
    for (const QTimeZone::OffsetData& t : zone.transitions(QDateTime(firstDate.addDays(-1), QTime(0, 0), Qt::UTC),
                                                            QDateTime(lastDate.addDays(2), QTime(0, 0), Qt::UTC))) {
        const int before = zone.offsetFromUtc(t.atUtc.addMSecs(-1));
        if (before != t.offsetFromUtc)
            changes.push_back({t.atUtc.toMSecsSinceEpoch(), before, t.offsetFromUtc, t.atUtc});
    }
    if (changes.empty())
        return found;

    // Each sample's local date and time of day as milliseconds of a UTC
    // calendar: the instant it names less its offset.
    const qint64 firstDayMs = QDateTime(firstDate, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    std::size_t crossed = 0;  // midnights up to the sample
    auto wallMs = [&](int i, std::size_t days) {
        return firstDayMs + qint64(days) * 86400000 + MsOfDay(samples[i].TimeOfDay);
    };
    std::vector<bool> used(changes.size(), false);
    qint64 prevWall = wallMs(0, 0);
    for (int i = 1; i < n; ++i) {
        while (crossed < midnights.size() && midnights[crossed] <= i)
            ++crossed;
        const qint64 wall = wallMs(i, crossed);
        const std::int64_t step = elapsedMs[std::size_t(i)] - elapsedMs[std::size_t(i - 1)];
        for (std::size_t c = 0; c < changes.size(); ++c) {
            const Change& ch = changes[c];
            if (used[c])
                continue;
            const std::int64_t moved = std::int64_t(ch.after - ch.before) * 1000;
            const qint64 takenBefore = prevWall - qint64(ch.before) * 1000;
            const qint64 takenAfter = wall - qint64(ch.after) * 1000;
            if (takenBefore < ch.atMs && takenAfter >= ch.atMs && std::llabs(step - moved) < std::llabs(step)) {
                used[c] = true;
                ClockChange f;
                f.index = i;
                f.stepMs = moved;
                f.atUtc = ch.atUtc;
                f.offsetBefore = ch.before;
                f.offsetAfter = ch.after;
                f.dateBefore = QDateTime::fromMSecsSinceEpoch(prevWall, Qt::UTC).date();
                f.msBefore = MsOfDay(samples[i - 1].TimeOfDay);
                f.dateAfter = QDateTime::fromMSecsSinceEpoch(wall, Qt::UTC).date();
                f.msAfter = MsOfDay(samples[i].TimeOfDay);
                found.push_back(f);
                break;
            }
        }
        prevWall = wall;
    }
    return found;
}

void RemoveClockChanges(std::vector<std::int64_t>& elapsedMs, const std::vector<ClockChange>& changes)
{
    for (const ClockChange& c : changes)
        for (std::size_t i = std::size_t(c.index); i < elapsedMs.size(); ++i)
            elapsedMs[i] -= c.stepMs;
}

RateEstimate EstimateRate(const std::vector<std::int64_t>& elapsed)
{
    RateEstimate r;
    const int n = int(elapsed.size());
    if (n < 2) {
        r.error = QStringLiteral("cannot tell the sample rate from fewer than two samples; give --rate");
        return r;
    }
    // Steps over k samples smooth out the bursts in which packets arrive.
    const int k = std::min(n - 1, 100);
    std::vector<std::int64_t> spans;
    spans.reserve(std::size_t(n - k));
    for (int i = 0; i + k < n; ++i)
        spans.push_back(elapsed[std::size_t(i + k)] - elapsed[std::size_t(i)]);
    auto mid = spans.begin() + std::ptrdiff_t(spans.size() / 2);
    std::nth_element(spans.begin(), mid, spans.end());
    const double periodMs = double(*mid) / k;
    if (periodMs <= 0) {
        r.error = QStringLiteral("cannot tell the sample rate: the samples' times do not advance; give --rate");
        return r;
    }
    r.measured = 1000.0 / periodMs;
    int best = 0;
    double bestRatio = 0;
    for (int rate : ModuleRates) {
        const double ratio = std::max(r.measured / rate, rate / r.measured);
        if (!best || ratio < bestRatio) {
            best = rate;
            bestRatio = ratio;
        }
    }
    if (bestRatio > 1.25) {
        r.error = QStringLiteral("cannot tell the sample rate: the times show %1 samples per second, "
                                 "not 50, 100, 150 or 300; give --rate")
                      .arg(r.measured, 0, 'f', 1);
        return r;
    }
    r.rate = best;
    return r;
}

QString TimelineEvent::Text() const
{
    switch (kind) {
    case Midnight:
        return QStringLiteral("midnight");
    case Gap:
        return QStringLiteral("gap %1 s").arg(seconds, 0, 'f', 3);
    case TimeBack:
        return QStringLiteral("time back %1 s").arg(seconds, 0, 'f', 3);
    }
    return QString();
}

namespace {

// How late samples come, counted to find a percentile in memory that does not
// grow with the recording: microseconds below 65.536 ms, milliseconds above,
// up to 65.5 s. A bin counts at most the samples of one recording, fewer
// than 2^31.
class LatenessHistogram {
public:
    void Add(double us)
    {
        const std::int64_t v = us <= 0 ? 0 : std::int64_t(us);
        std::size_t bin = v < std::int64_t(Fine) ? std::size_t(v) : std::size_t(Fine + std::min<std::int64_t>(v / 1000 - Fine / 1000, Coarse - 1));
        ++bins_[bin];
        ++count_;
    }
    // The 99th percentile (the value at rank count * 99 / 100), 0 for none.
    double Percentile99() const
    {
        if (!count_)
            return 0;
        const std::uint64_t rank = count_ * 99 / 100;
        std::uint64_t seen = 0;
        for (std::size_t b = 0; b < bins_.size(); ++b) {
            seen += bins_[b];
            if (seen > rank)
                return b < Fine ? double(b) : double((b - Fine) * 1000 + Fine);
        }
        return 0;
    }

private:
    static constexpr std::size_t Fine = 65536, Coarse = 65536;
    std::vector<std::uint32_t> bins_ = std::vector<std::uint32_t>(Fine + Coarse);
    std::uint64_t count_ = 0;
};

// Each sample's settled lag, in sample order, from the link's model of the
// stamped stream: a step back of the clock by more than 1.5 periods starts a
// new stretch of times, read on its own.
using Settled = SettledLagPass::Packet;

// Samples stamped within half a millisecond of the one before came off the
// line together: one read, or a backlog drained in a row of reads.
constexpr std::int64_t TogetherUs = 500;

// A burst from the port's queue: many samples stamped alike, far more than
// one read of the line holds.
int BurstRun(int rate) { return std::max(4, rate / 4); }

// Sample order, midnight first at a sample.
std::vector<TimelineEvent> WithMidnights(const std::vector<int>& midnights, const std::vector<TimelineEvent>& found)
{
    std::vector<TimelineEvent> events;
    for (int i : midnights)
        events.push_back({TimelineEvent::Midnight, i, 0.0});
    events.insert(events.end(), found.begin(), found.end());
    std::stable_sort(events.begin(), events.end(), [](const TimelineEvent& a, const TimelineEvent& b) {
        return a.index < b.index || (a.index == b.index && a.kind == TimelineEvent::Midnight && b.kind != TimelineEvent::Midnight);
    });
    return events;
}

} // namespace

ElapsedSource ElapsedFromMs(const std::vector<std::int64_t>& elapsedMs)
{
    return [&elapsedMs](const ElapsedSink& sink) {
        for (std::int64_t ms : elapsedMs)
            sink(ms * 1000);
    };
}

// Lost samples only ever add to the lag, and a sample cannot arrive before
// it was sent, so the settled lag is the latest schedule the samples from a
// sample on allow. A burst of samples held in the port's queue arrives late
// and lifts the lag for a while, but not the lag of the samples after it:
// the settled lag rises only where samples went missing, by the time they
// took.
//
// The first pass measures how late samples come against the settled
// schedule, the jitter of the times. The settled lag rises by up to this
// much just before a gap and near the end of a stretch (fewer samples follow
// there), so a gap must stand above it; the 99th percentile leaves out rare
// stalls. A burst from the port's queue is no jitter: left out, or a long
// one would hide every gap.
struct JitterPass::State {
    State(double rate, int lookahead)
        : period(1e6 / rate), burstRun(BurstRun(int(std::lround(rate)))),
          lags(rate, lookahead, [this](const Settled& s) { Take(s); })
    {
    }

    void Take(const Settled& s)
    {
        if (runLength > 0 && (s.First || s.Us - runElapsed >= TogetherUs))
            EndRun();
        runElapsed = s.Us;
        lastLate = s.LagUs - s.SettledUs;
        if (++runLength <= burstRun)
            run.push_back(lastLate);
    }
    void EndRun()
    {
        if (runLength == 0)
            return;
        if (runLength <= burstRun)
            for (double v : run)
                late.Add(v);
        // The last sample of a read: the one sent closest to it.
        readEnds.Add(lastLate);
        run.clear();
        runLength = 0;
    }

    const double period;
    const int burstRun;
    LatenessHistogram late, readEnds;
    std::vector<double> run;  // lateness of the samples of the current read, while it may be no burst
    int runLength = 0;
    std::int64_t runElapsed = 0;
    double lastLate = 0;
    SettledLagPass lags;
};

JitterPass::JitterPass(double rate, int lookahead) : state_(std::make_unique<State>(rate, lookahead)) {}
JitterPass::~JitterPass() = default;

void JitterPass::Add(std::int64_t elapsedUs) { state_->lags.Add(elapsedUs); }

GapLimits JitterPass::Finish()
{
    State& st = *state_;
    st.lags.Finish();
    st.EndRun();
    GapLimits limits;
    limits.thresholdUs = std::max(1.5 * st.period, st.late.Percentile99());
    // Samples that came in one read with the first ones after a gap may have
    // been sent before it (they waited in the port's queue): the gap goes
    // where the lag has settled on its new level, to within the lateness of
    // the reads.
    limits.settledWithinUs = std::max(0.5 * st.period, st.readEnds.Percentile99());
    return limits;
}

// The second pass places each gap once the samples after it show where the
// lag settled. Where the settled lag rose inside an ordinary read, the
// samples of that read were all sent after the loss: the gap goes where the
// lag rose. Where it rose in a burst from the port's queue, the samples held
// there were sent before the loss and the gap goes after them, where the lag
// settled on its new level.
//
// The stretches' starts are found in the same pass: the lowest of each
// sample's `elapsed - (index - first) * period` over its stretch. While a
// gap is being placed it may yet go where the lag rose or where it settled,
// so both candidates' lows are kept until it is placed.
struct StretchPass::State {
    State(double rate, int lookahead, const GapLimits& limits)
        : rate(rate), lookahead(lookahead), period(1e6 / rate), threshold(limits.thresholdUs),
          settledWithin(limits.settledWithinUs), burstRun(BurstRun(int(std::lround(rate)))),
          lags(rate, lookahead, [this](const Settled& s) { Take(s); })
    {
    }

    // The lowest send time of the samples from `first` on, so far.
    struct Low {
        int first = 0;
        double us = 0;
        bool any = false;
        void Include(int index, std::int64_t elapsed, double period)
        {
            const double sent = double(elapsed) - (index - first) * period;
            us = any ? std::min(us, sent) : sent;
            any = true;
        }
    };

    struct Placing {
        int rose;          // where the settled lag rose
        int at;            // where the lag settled, as far as known
        double atLate;     // lag - settled there
        double atSettled;
        double jump;
        bool scanning;     // `at` may still move on
        int roseGroup;     // samples so far in the read group `rose` came in
        bool groupKnown;   // that group has ended
        Low beforeRose;    // the stretch's low up to `rose`, and up to `at`
        Low beforeAt;
        Low fromRose;      // the lows of a stretch from `rose` on, and from `at` on
        Low fromAt;
    };

    // A new stretch from `first` on; its low so far `low`.
    void Cut(int first, const Low& before, const Low& low)
    {
        if (first == current.first)
            return;
        stretches.push_back({current.first, first, before.us});
        current = low;
    }

    void Place(const Placing& p)
    {
        const bool afterBurst = p.roseGroup > burstRun;
        const int at = afterBurst ? p.at : p.rose;
        found.push_back({TimelineEvent::Gap, at, p.jump / 1e6});
        if (at == p.rose)
            Cut(at, p.beforeRose, p.fromRose);
        else
            Cut(at, p.beforeAt, p.fromAt);
        placing.reset();
    }

    void Take(const Settled& p)
    {
        const int index = int(p.Index);
        const bool together = !p.First && p.Us - prevElapsed < TogetherUs;
        groupLength = together ? groupLength + 1 : 1;
        if (placing && !placing->groupKnown) {
            if (together)
                ++placing->roseGroup;
            else
                placing->groupKnown = true;
        }
        if (p.First && index > 0) {
            found.push_back({TimelineEvent::TimeBack, index, -double(p.Us - prevElapsed) / 1e6});
            Cut(index, current, Low{index});
            CutOwn();
        }
        if (!p.First) {
            if (placing && placing->scanning) {
                if (placing->atLate > settledWithin && p.SettledUs - placing->atSettled <= threshold) {
                    placing->at = index;
                    placing->atLate = p.LagUs - p.SettledUs;
                    placing->atSettled = p.SettledUs;
                    placing->beforeAt = current;
                    placing->fromAt = Low{index};
                } else {
                    placing->scanning = false;
                }
            }
            if (placing && !placing->scanning && placing->groupKnown)
                Place(*placing);
            const double jump = p.SettledUs - prevSettled;
            if (jump > threshold) {
                CutOwn();
                if (placing)
                    Place(*placing);  // a new gap ends the search for the one before
                placing = Placing{index, index, p.LagUs - p.SettledUs, p.SettledUs, jump, true, groupLength, false,
                                  current, current, Low{index}, Low{index}};
            }
        }
        if (p.Last && placing) {
            // Never settled: keep it where the lag rose.
            if (placing->scanning && placing->at == index && placing->atLate > settledWithin)
                placing->at = placing->rose;
            Place(*placing);
        }
        AddOwn(p.Us, index);
        current.Include(index, p.Us, period);
        if (placing) {
            placing->fromRose.Include(index, p.Us, period);
            placing->fromAt.Include(index, p.Us, period);
        }
        prevSettled = p.SettledUs;
        prevElapsed = p.Us;
    }

    const double rate;
    const int lookahead;
    const double period;
    const double threshold;
    const double settledWithin;
    const int burstRun;
    // The module's own rate: the envelope's slope over pieces of several
    // lengths, each cut at the gaps and steps back found.
    std::array<EnvelopeFit, 4> own{EnvelopeFit(10000000), EnvelopeFit(30000000), EnvelopeFit(100000000),
                                   EnvelopeFit(300000000)};
    // Of the samples stamped alike only the last, the highest count at
    // that time, can be on the envelope: each read is one point.
    std::int64_t ownUs = 0;
    int ownIndex = -1;
    void AddOwn(std::int64_t us, int index)
    {
        if (ownIndex >= 0 && us != ownUs)
            FlushOwn();
        ownUs = us;
        ownIndex = index;
    }
    void FlushOwn()
    {
        if (ownIndex >= 0)
            for (EnvelopeFit& f : own)
                f.Add(ownUs, ownIndex);
        ownIndex = -1;
    }
    void CutOwn()
    {
        FlushOwn();
        for (EnvelopeFit& f : own)
            f.Cut();
    }
    std::optional<Placing> placing;
    std::vector<TimelineEvent> found;  // gaps and steps back, in sample order
    std::vector<Stretch> stretches;    // those ended, their startUs the lowest send time
    Low current;                       // the stretch being read
    double prevSettled = 0;
    std::int64_t prevElapsed = 0;
    int groupLength = 0;
    bool finished = false;
    int count = 0;
    SettledLagPass lags;

    void Finish()
    {
        if (finished)
            return;
        finished = true;
        lags.Finish();
        FlushOwn();
        stretches.push_back({current.first, count, current.us});
    }
};

StretchPass::StretchPass(double rate, int lookahead, const GapLimits& limits)
    : state_(std::make_unique<State>(rate, lookahead, limits))
{
}
StretchPass::~StretchPass() = default;

void StretchPass::Add(std::int64_t elapsedUs)
{
    ++state_->count;
    state_->lags.Add(elapsedUs);
}

std::vector<TimelineEvent> StretchPass::Events(const std::vector<int>& midnights)
{
    state_->Finish();
    return WithMidnights(midnights, state_->found);
}

Timeline StretchPass::Finish(const std::vector<int>& midnights, qint64 earliestUs)
{
    state_->Finish();
    Timeline t;
    t.events = WithMidnights(midnights, state_->found);
    t.stretches = state_->stretches;
    for (const TimelineEvent& e : t.events) {
        if (e.kind == TimelineEvent::Gap) {
            ++t.gaps;
            t.missingUs += e.seconds * 1e6;
        } else if (e.kind == TimelineEvent::TimeBack) {
            ++t.backs;
        }
    }
    std::vector<Stretch>& s = t.stretches;
    s[0].startUs = std::max(s[0].startUs, double(earliestUs));
    for (std::size_t k = 0; k + 1 < s.size(); ++k)
        for (TimelineEvent& e : t.events)
            if (e.index == s[k + 1].first && e.kind == TimelineEvent::Gap) {
                const double ended = s[k].startUs + (s[k + 1].first - s[k].first) * state_->period;
                s[k + 1].startUs = std::max(s[k + 1].startUs, ended);
                e.seconds = (s[k + 1].startUs - ended) / 1e6;
            }
    return t;
}

double StretchPass::RateToFollow() const
{
    const State& st = *state_;
    // The median of the pieces' slopes, so that a loss too small to be
    // found, in one piece, tilts nothing; of the longest pieces there are
    // five of, as the stamps' millisecond tells a piece's slope to 1 ms
    // over its length.
    double own = 0;
    for (auto f = st.own.rbegin(); f != st.own.rend() && own == 0; ++f) {
        std::size_t pieces = 0;
        const double r = f->MedianRate(st.rate, &pieces);
        if (pieces >= 5)
            own = r;
    }
    // A crystal and the PC's clock are each within about 100 ppm. A rate
    // further off is a faulty module, or lost samples too few to be gaps
    // that make it look slow (the two look alike): the passes' rate serves.
    if (own <= 0 || std::abs(own / st.rate - 1) > 1e-3)
        return 0;
    const double span = st.lookahead > 0 ? std::min(st.lookahead, st.count) : st.count;
    return span * std::abs(1e6 / own - st.period) > 0.25 * st.period ? own : 0;
}

Timeline UntimedTimeline(int count, const std::vector<int>& midnights)
{
    Timeline t;
    t.events = WithMidnights(midnights, {});
    t.stretches.push_back({0, count, 0.0});
    return t;
}

namespace {

// Both passes at a rate; the second's state is left for its caller.
std::unique_ptr<StretchPass> BothPasses(const ElapsedSource& times, double rate, int lookahead)
{
    JitterPass jitter(rate, lookahead);
    times([&](std::int64_t e) { jitter.Add(e); });
    auto stretches = std::make_unique<StretchPass>(rate, lookahead, jitter.Finish());
    times([&](std::int64_t e) { stretches->Add(e); });
    return stretches;
}

} // namespace

Timeline FindTimelineAt(const ElapsedSource& times, const std::vector<int>& midnights, double rate, int lookahead,
                        qint64 earliestUs)
{
    std::unique_ptr<StretchPass> stretches = BothPasses(times, rate, lookahead);
    Timeline t = stretches->Finish(midnights, earliestUs);
    if (const double own = stretches->RateToFollow(); own > 0)
        t = BothPasses(times, own, lookahead)->Finish(midnights, earliestUs);
    return t;
}

Timeline FindTimeline(const ElapsedSource& times, const std::vector<int>& midnights, int rate, int lookahead,
                      qint64 earliestUs)
{
    if (rate <= 0) {
        int count = 0;
        times([&](std::int64_t) { ++count; });
        return UntimedTimeline(count, midnights);
    }
    return FindTimelineAt(times, midnights, rate, lookahead, earliestUs);
}

std::vector<TimelineEvent> FindEvents(const ElapsedSource& times, const std::vector<int>& midnights, int rate,
                                      int lookahead)
{
    if (rate <= 0)
        return WithMidnights(midnights, {});
    std::unique_ptr<StretchPass> stretches = BothPasses(times, rate, lookahead);
    std::vector<TimelineEvent> events = stretches->Events(midnights);
    if (const double own = stretches->RateToFollow(); own > 0)
        events = BothPasses(times, own, lookahead)->Events(midnights);
    return events;
}

std::vector<TimelineEvent> FindEvents(const std::vector<std::int64_t>& elapsed,
                                      const std::vector<int>& midnights, int rate)
{
    return FindEvents(ElapsedFromMs(elapsed), midnights, rate, 0);
}
