#include "Timeline.h"

#include "Formats.h"

#include <algorithm>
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
    return std::find(std::begin(ModuleRates), std::end(ModuleRates), rate) != std::end(ModuleRates);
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
// up to 65.5 s.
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
    std::vector<std::uint64_t> bins_ = std::vector<std::uint64_t>(Fine + Coarse);
    std::uint64_t count_ = 0;
};

// One sample as the passes see it once its settled lag is known.
struct Settled {
    int index;
    std::int64_t elapsed;
    double lag;      // elapsed - index * period
    double settled;  // the lowest lag from here to the end of the look-ahead or the stretch
    bool first;      // the first of a stretch (the clock stepped back before it, or sample 0)
    bool last;       // the last of its stretch
};

// One pass over the source: every sample's settled lag, in sample order.
// A step back of the clock by more than 1.5 periods starts a new stretch of
// times, read on its own.
void SettlePass(const ElapsedSource& times, int rate, int lookahead, const std::function<void(const Settled&)>& out)
{
    const double period = 1e6 / rate;
    const double limit = 1.5 * period;
    struct Pending {
        int index;
        std::int64_t elapsed;
        double lag;
        bool first;
    };
    std::deque<Pending> pending;       // samples whose settled lag is not known yet
    std::deque<std::pair<int, double>> lows;  // ascending lags of the look-ahead window, by index
    auto release = [&](bool last) {
        const Pending p = pending.front();
        pending.pop_front();
        while (lows.front().first < p.index)
            lows.pop_front();
        out({p.index, p.elapsed, p.lag, lows.front().second, p.first, last});
    };
    auto flush = [&] {
        while (!pending.empty())
            release(pending.size() == 1);
        lows.clear();
    };
    int index = 0;
    std::int64_t prev = 0;
    times([&](std::int64_t e) {
        const bool first = index == 0 || double(e - prev) < -limit;
        if (first && index > 0)
            flush();
        const double lag = double(e) - index * period;
        while (!lows.empty() && lows.back().second >= lag)
            lows.pop_back();
        lows.emplace_back(index, lag);
        pending.push_back({index, e, lag, first});
        if (lookahead > 0 && int(pending.size()) > lookahead)
            release(false);
        prev = e;
        ++index;
    });
    flush();
}

} // namespace

ElapsedSource ElapsedFromMs(const std::vector<std::int64_t>& elapsedMs)
{
    return [&elapsedMs](const ElapsedSink& sink) {
        for (std::int64_t ms : elapsedMs)
            sink(ms * 1000);
    };
}

std::vector<TimelineEvent> FindEvents(const ElapsedSource& times, const std::vector<int>& midnights, int rate,
                                      int lookahead)
{
    std::vector<TimelineEvent> events;
    for (int i : midnights)
        events.push_back({TimelineEvent::Midnight, i, 0.0});
    if (rate <= 0)
        return events;
    const double period = 1e6 / rate;
    const double limit = 1.5 * period;

    // Lost samples only ever add to the lag, and a sample cannot arrive
    // before it was sent, so the settled lag is the latest schedule the
    // samples from a sample on allow. A burst of samples held in the port's
    // queue arrives late and lifts the lag for a while, but not the lag of
    // the samples after it: the settled lag rises only where samples went
    // missing, by the time they took.
    //
    // First pass: how late samples come against the settled schedule, the
    // jitter of the times. The settled lag rises by up to this much just
    // before a gap and near the end of a stretch (fewer samples follow
    // there), so a gap must stand above it; the 99th percentile leaves out
    // rare stalls. A burst from the port's queue (many samples stamped
    // alike, far more than one read of the line holds) is no jitter: left
    // out, or a long one would hide every gap.
    const int burstRun = std::max(4, rate / 4);
    // Samples stamped within half a millisecond of the one before came off
    // the line together: one read, or a backlog drained in a row of reads.
    constexpr std::int64_t TogetherUs = 500;
    LatenessHistogram late, readEnds;
    {
        std::vector<double> run;  // lateness of the samples of the current read, while it may be no burst
        int runLength = 0;
        std::int64_t runElapsed = 0;
        double lastLate = 0;
        auto endRun = [&] {
            if (runLength == 0)
                return;
            if (runLength <= burstRun)
                for (double v : run)
                    late.Add(v);
            // The last sample of a read: the one sent closest to it.
            readEnds.Add(lastLate);
            run.clear();
            runLength = 0;
        };
        SettlePass(times, rate, lookahead, [&](const Settled& s) {
            if (runLength > 0 && (s.first || s.elapsed - runElapsed >= TogetherUs))
                endRun();
            runElapsed = s.elapsed;
            lastLate = s.lag - s.settled;
            if (++runLength <= burstRun)
                run.push_back(lastLate);
        });
        endRun();
    }
    const double threshold = std::max(limit, late.Percentile99());
    // Samples that came in one read with the first ones after a gap may have
    // been sent before it (they waited in the port's queue): the gap goes
    // where the lag has settled on its new level, to within the lateness of
    // the reads.
    const double settledWithin = std::max(0.5 * period, readEnds.Percentile99());

    // Second pass: the gaps, each placed once the samples after it show
    // where the lag settled. Where the settled lag rose inside an ordinary
    // read, the samples of that read were all sent after the loss: the gap
    // goes where the lag rose. Where it rose in a burst from the port's
    // queue, the samples held there were sent before the loss and the gap
    // goes after them, where the lag settled on its new level.
    struct Placing {
        int rose;          // where the settled lag rose
        int at;            // where the lag settled, as far as known
        double atLate;     // lag - settled there
        double atSettled;
        double jump;
        bool scanning;     // `at` may still move on
        int roseGroup;     // samples so far in the read group `rose` came in
        bool groupKnown;   // that group has ended
    };
    std::optional<Placing> placing;
    auto place = [&](const Placing& p) {
        events.push_back({TimelineEvent::Gap, p.roseGroup > burstRun ? p.at : p.rose, p.jump / 1e6});
        placing.reset();
    };
    double prevSettled = 0;
    std::int64_t prevElapsed = 0;
    int groupLength = 0;
    SettlePass(times, rate, lookahead, [&](const Settled& s) {
        const bool together = !s.first && s.elapsed - prevElapsed < TogetherUs;
        groupLength = together ? groupLength + 1 : 1;
        if (placing && !placing->groupKnown) {
            if (together)
                ++placing->roseGroup;
            else
                placing->groupKnown = true;
        }
        if (s.first && s.index > 0)
            events.push_back({TimelineEvent::TimeBack, s.index, -double(s.elapsed - prevElapsed) / 1e6});
        if (!s.first) {
            if (placing && placing->scanning) {
                if (placing->atLate > settledWithin && s.settled - placing->atSettled <= threshold) {
                    placing->at = s.index;
                    placing->atLate = s.lag - s.settled;
                    placing->atSettled = s.settled;
                } else {
                    placing->scanning = false;
                }
            }
            if (placing && !placing->scanning && placing->groupKnown)
                place(*placing);
            const double jump = s.settled - prevSettled;
            if (jump > threshold) {
                if (placing)
                    place(*placing);  // a new gap ends the search for the one before
                placing = Placing{s.index, s.index, s.lag - s.settled, s.settled, jump, true, groupLength, false};
            }
        }
        if (s.last && placing) {
            // Never settled: keep it where the lag rose.
            if (placing->scanning && placing->at == s.index && placing->atLate > settledWithin)
                placing->at = placing->rose;
            place(*placing);
        }
        prevSettled = s.settled;
        prevElapsed = s.elapsed;
    });
    // Sample order, midnight first at a sample.
    std::stable_sort(events.begin(), events.end(), [](const TimelineEvent& a, const TimelineEvent& b) {
        return a.index < b.index || (a.index == b.index && a.kind == TimelineEvent::Midnight && b.kind != TimelineEvent::Midnight);
    });
    return events;
}

std::vector<TimelineEvent> FindEvents(const std::vector<std::int64_t>& elapsed,
                                      const std::vector<int>& midnights, int rate)
{
    return FindEvents(ElapsedFromMs(elapsed), midnights, rate, 0);
}

std::vector<double> ScheduleStartsUs(const ElapsedSource& times, const std::vector<int>& starts, int rate,
                                     const std::vector<int>& ends)
{
    const double period = 1e6 / rate;
    std::vector<double> low(starts.size(), 0.0);
    std::size_t k = 0;
    int index = 0;
    times([&](std::int64_t e) {
        while (k + 1 < starts.size() && index >= starts[k + 1])
            ++k;
        if (k < starts.size() && index >= starts[k] && (k >= ends.size() || index < ends[k])) {
            const double sent = double(e) - (index - starts[k]) * period;
            low[k] = index == starts[k] ? sent : std::min(low[k], sent);
        }
        ++index;
    });
    return low;
}
