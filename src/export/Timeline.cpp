#include "Timeline.h"

#include "Formats.h"

#include <algorithm>
#include <cmath>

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
        return QStringLiteral("gap %1 s").arg(seconds, 0, 'f', 2);
    case TimeBack:
        return QStringLiteral("time back %1 s").arg(seconds, 0, 'f', 2);
    }
    return QString();
}

std::vector<TimelineEvent> FindEvents(const std::vector<std::int64_t>& elapsed,
                                      const std::vector<int>& midnights, int rate)
{
    std::vector<TimelineEvent> events;
    const int n = int(elapsed.size());
    if (n == 0 || rate <= 0)
        return events;
    const double period = 1000.0 / rate;
    const double limit = 1.5 * period;
    // lag[j]: how late sample j is against a perfect schedule from sample 0.
    std::vector<double> lag(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j)
        lag[std::size_t(j)] = double(elapsed[std::size_t(j)]) - j * period;

    // A step back of the clock starts a new stretch of times: each is read
    // on its own.
    std::vector<int> starts{0};
    for (int i = 1; i < n; ++i)
        if (elapsed[std::size_t(i)] - elapsed[std::size_t(i - 1)] < -limit)
            starts.push_back(i);
    starts.push_back(n);

    // settled[j]: the lowest lag from j to the end of its stretch. Samples
    // lost only ever add to the lag, and a sample cannot arrive before it was
    // sent, so this is the latest schedule the samples from j on allow. A
    // burst of samples held in the port's queue arrives late and lifts the
    // lag for a while, but not the lag of the samples after it: the settled
    // lag rises only where samples went missing, by the time they took.
    std::vector<double> settled(static_cast<std::size_t>(n));
    for (std::size_t s = 0; s + 1 < starts.size(); ++s) {
        double low = lag[std::size_t(starts[s + 1] - 1)];
        for (int j = starts[s + 1] - 1; j >= starts[s]; --j)
            settled[std::size_t(j)] = low = std::min(low, lag[std::size_t(j)]);
    }

    // How late samples come against the settled schedule: the jitter of the
    // times. The settled lag rises by up to this much just before a gap and
    // near the end of a stretch (fewer samples follow there), so a gap must
    // stand above it; the 99th percentile leaves out rare stalls.
    auto percentile99 = [](std::vector<double> v) {
        if (v.empty())
            return 0.0;
        auto at = v.begin() + std::ptrdiff_t(v.size() * 99 / 100);
        std::nth_element(v.begin(), at, v.end());
        return *at;
    };
    // A burst from the port's queue (many samples stamped in the same
    // millisecond, far more than one read of the line holds) is no jitter:
    // left out, or a long one would hide every gap.
    const int burstRun = std::max(4, rate / 4);
    std::vector<double> late, readEnds;
    for (int a = 0; a < n;) {
        int b = a + 1;
        while (b < n && elapsed[std::size_t(b)] == elapsed[std::size_t(a)])
            ++b;
        if (b - a <= burstRun)
            for (int j = a; j < b; ++j)
                late.push_back(lag[std::size_t(j)] - settled[std::size_t(j)]);
        // The last sample of a read: the one sent closest to it.
        readEnds.push_back(lag[std::size_t(b - 1)] - settled[std::size_t(b - 1)]);
        a = b;
    }
    const double threshold = std::max(limit, percentile99(std::move(late)));
    // Samples that came in one read with the first ones after a gap may have
    // been sent before it (they waited in the port's queue): the gap goes
    // where the lag has settled on its new level, to within the lateness of
    // the reads.
    const double settledWithin = std::max(0.5 * period, percentile99(std::move(readEnds)));

    std::size_t nextMidnight = 0;
    std::size_t stretch = 1;
    for (int i = 1; i < n; ++i) {
        while (nextMidnight < midnights.size() && midnights[nextMidnight] < i)
            ++nextMidnight;
        if (nextMidnight < midnights.size() && midnights[nextMidnight] == i)
            events.push_back({TimelineEvent::Midnight, i, 0.0});
        if (i == starts[stretch]) {
            const double step = double(elapsed[std::size_t(i)] - elapsed[std::size_t(i - 1)]);
            events.push_back({TimelineEvent::TimeBack, i, -step / 1000.0});
            ++stretch;
            continue;
        }
        const double jump = settled[std::size_t(i)] - settled[std::size_t(i - 1)];
        if (jump <= threshold)
            continue;
        int at = i;
        while (at + 1 < starts[stretch] && lag[std::size_t(at)] - settled[std::size_t(at)] > settledWithin
               && settled[std::size_t(at + 1)] - settled[std::size_t(at)] <= threshold)
            ++at;
        if (at == starts[stretch] - 1 && lag[std::size_t(at)] - settled[std::size_t(at)] > settledWithin)
            at = i;  // never settled: keep it where the lag rose
        events.push_back({TimelineEvent::Gap, at, jump / 1000.0});
    }
    // A gap moved past a midnight: sample order, midnight first at a sample.
    std::stable_sort(events.begin(), events.end(), [](const TimelineEvent& a, const TimelineEvent& b) {
        return a.index < b.index || (a.index == b.index && a.kind == TimelineEvent::Midnight && b.kind != TimelineEvent::Midnight);
    });
    return events;
}

double ScheduleStartMs(const std::vector<std::int64_t>& elapsed, int first, int end, int rate)
{
    const double period = 1000.0 / rate;
    double low = double(elapsed[std::size_t(first)]);
    for (int j = first + 1; j < end; ++j)
        low = std::min(low, double(elapsed[std::size_t(j)]) - (j - first) * period);
    return low;
}
