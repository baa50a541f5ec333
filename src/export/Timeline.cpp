#include "Timeline.h"

#include "Formats.h"

#include <algorithm>
#include <cmath>
#include <deque>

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

    // Lowest lag over the window [i, i + window), kept in a monotonic deque.
    const int window = rate;
    std::vector<double> low(static_cast<std::size_t>(n));
    {
        std::deque<int> q;
        int pushed = 0;
        for (int i = 0; i < n; ++i) {
            while (pushed < std::min(n, i + window)) {
                while (!q.empty() && lag[std::size_t(q.back())] >= lag[std::size_t(pushed)])
                    q.pop_back();
                q.push_back(pushed++);
            }
            while (q.front() < i)
                q.pop_front();
            low[std::size_t(i)] = lag[std::size_t(q.front())];
        }
    }

    // How late samples come against that schedule where nothing is missing:
    // the jitter of the times. The lowest lag rises by up to this much just
    // before a gap and near the end (fewer samples follow there), so a gap
    // must stand above it; the 99th percentile leaves out rare stalls.
    // A step back of the clock makes the samples before it look late: those
    // within a window before one are left out.
    std::vector<int> backs;
    for (int i = 1; i < n; ++i)
        if (elapsed[std::size_t(i)] - elapsed[std::size_t(i - 1)] < -limit)
            backs.push_back(i);
    double jitter = 0;
    {
        std::vector<double> late;
        std::size_t b = 0;
        for (int i = 0; i + window <= n; ++i) {
            while (b < backs.size() && backs[b] <= i)
                ++b;
            if (b < backs.size() && backs[b] < i + window)
                continue;
            late.push_back(lag[std::size_t(i)] - low[std::size_t(i)]);
        }
        if (!late.empty()) {
            auto at = late.begin() + std::ptrdiff_t(late.size() * 99 / 100);
            std::nth_element(late.begin(), at, late.end());
            jitter = *at;
        }
    }
    const double threshold = std::max(limit, jitter);

    std::size_t nextMidnight = 0;
    for (int i = 1; i < n; ++i) {
        while (nextMidnight < midnights.size() && midnights[nextMidnight] < i)
            ++nextMidnight;
        if (nextMidnight < midnights.size() && midnights[nextMidnight] == i)
            events.push_back({TimelineEvent::Midnight, i, 0.0});
        const double step = double(elapsed[std::size_t(i)] - elapsed[std::size_t(i - 1)]);
        if (step < -limit)
            events.push_back({TimelineEvent::TimeBack, i, -step / 1000.0});
        const double jump = low[std::size_t(i)] - low[std::size_t(i - 1)];
        if (jump > threshold)
            events.push_back({TimelineEvent::Gap, i, jump / 1000.0});
    }
    return events;
}
