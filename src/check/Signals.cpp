#include "Signals.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace {

// Least-squares slope of y over t.
double Slope(const std::vector<double>& t, const std::vector<double>& y)
{
    const double n = static_cast<double>(t.size());
    const double mt = std::accumulate(t.begin(), t.end(), 0.0) / n;
    const double my = std::accumulate(y.begin(), y.end(), 0.0) / n;
    double stt = 0, sty = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        stt += (t[i] - mt) * (t[i] - mt);
        sty += (t[i] - mt) * (y[i] - my);
    }
    return stt > 0 ? sty / stt : 0.0;
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

double Mean(const std::vector<double>& v)
{
    return v.empty() ? 0.0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

// A second-order section, direct form I.
struct Biquad {
    double b0, b1, b2, a1, a2;

    std::vector<double> Run(const std::vector<double>& x) const
    {
        std::vector<double> y(x.size());
        double x1 = x.empty() ? 0 : x[0], x2 = x1, y1 = 0, y2 = 0;
        // Start from a steady state on the first sample for the low-pass
        // (unity gain at DC) so the start shows no step.
        if (std::abs(b0 + b1 + b2 - (1 + a1 + a2)) < 1e-9)
            y1 = y2 = x1;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double v = b0 * x[i] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x[i];
            y2 = y1;
            y1 = v;
            y[i] = v;
        }
        return y;
    }
};

// Butterworth sections (Q = 1/sqrt 2) by the bilinear transform.
Biquad LowPass(double fc, double fs)
{
    const double w = 2 * std::numbers::pi * fc / fs, c = std::cos(w), alpha = std::sin(w) / std::sqrt(2.0);
    const double a0 = 1 + alpha;
    return {(1 - c) / 2 / a0, (1 - c) / a0, (1 - c) / 2 / a0, -2 * c / a0, (1 - alpha) / a0};
}

Biquad HighPass(double fc, double fs)
{
    const double w = 2 * std::numbers::pi * fc / fs, c = std::cos(w), alpha = std::sin(w) / std::sqrt(2.0);
    const double a0 = 1 + alpha;
    return {(1 + c) / 2 / a0, -(1 + c) / a0, (1 + c) / 2 / a0, -2 * c / a0, (1 - alpha) / a0};
}

// Forward and backward: no phase shift.
std::vector<double> ZeroPhase(const Biquad& f, std::vector<double> x)
{
    x = f.Run(x);
    std::reverse(x.begin(), x.end());
    x = f.Run(x);
    std::reverse(x.begin(), x.end());
    return x;
}

}  // namespace

RateResult MeasureRate(const std::vector<ChunkMark>& marks, double gapPeriods, std::int64_t untilUs)
{
    RateResult r;
    if (marks.size() < 3 || marks.back().Us - marks.front().Us < 200000)
        return r;
    constexpr double LateS = 1.0;  // a late sender has caught up within this
    std::vector<double> t, n;
    for (const ChunkMark& m : marks) {
        t.push_back(static_cast<double>(m.Us - marks.front().Us) / 1e6);
        n.push_back(static_cast<double>(m.Count - marks.front().Count));
    }
    // Marks where a gap can be told from a late sender: LateS of marks after
    // them, and not after untilUs. The rate is fitted over these too.
    std::size_t known = n.size();
    while (known > 3 && (t[known - 1] + LateS > t.back() || marks[known - 1].Us > untilUs))
        --known;

    // A first rate that gaps do not pull down: the median of the rates over
    // stretches of 0.25 s (most of them hold no gap).
    std::vector<double> local;
    for (std::size_t i = 0, j = 0; i < known; ++i) {
        while (j < n.size() && t[j] < t[i] + 0.25)
            ++j;
        if (j == n.size())
            break;
        local.push_back((n[j] - n[i]) / (t[j] - t[i]));
    }
    double rate = local.size() >= 3 ? Median(local) : Slope(t, n);

    for (int pass = 0; pass < 2 && rate > 0; ++pass) {
        // Where the lowest deficit of the next LateS steps up.
        std::vector<double> floor(n.size());
        for (std::size_t i = 0; i < n.size(); ++i) {
            floor[i] = rate * t[i] - n[i];
            for (std::size_t j = i + 1; j < n.size() && t[j] <= t[i] + LateS; ++j)
                floor[i] = std::min(floor[i], rate * t[j] - n[j]);
        }
        std::vector<std::size_t> starts{0};  // first mark of each stretch between gaps
        for (std::size_t i = 1; i < known; ++i) {
            if (std::lround(floor[i] - floor[i - 1]) < gapPeriods)
                continue;
            // Steps close together are one gap that fell across reads.
            if (starts.size() > 1 && t[i] - t[starts.back()] < 0.1)
                starts.back() = i;
            else
                starts.push_back(i);
        }
        // One slope, an offset per stretch: packets missing in a gap change
        // the offset, not the slope.
        double stt = 0, sty = 0;
        std::vector<double> offset;
        for (std::size_t s = 0; s < starts.size(); ++s) {
            const std::size_t a = starts[s], b = s + 1 < starts.size() ? starts[s + 1] : known;
            double mt = 0, my = 0;
            for (std::size_t i = a; i < b; ++i) {
                mt += t[i];
                my += n[i];
            }
            mt /= static_cast<double>(b - a);
            my /= static_cast<double>(b - a);
            for (std::size_t i = a; i < b; ++i) {
                stt += (t[i] - mt) * (t[i] - mt);
                sty += (t[i] - mt) * (n[i] - my);
            }
            offset.push_back(my - mt * rate);  // with this pass's rate; refined below
        }
        if (stt <= 0)
            break;
        rate = sty / stt;
        r.Gaps = static_cast<int>(starts.size()) - 1;
        r.Missing = 0;
        r.GapsAt.clear();
        for (std::size_t s = 1; s < starts.size(); ++s) {
            // Offsets with the fitted rate: the mean of n - rate * t over each stretch.
            auto meanOffset = [&](std::size_t a, std::size_t b) {
                double sum = 0;
                for (std::size_t i = a; i < b; ++i)
                    sum += n[i] - rate * t[i];
                return sum / static_cast<double>(b - a);
            };
            const std::size_t b = s + 1 < starts.size() ? starts[s + 1] : known;
            const long missing = std::max(1L, std::lround(meanOffset(starts[s - 1], starts[s]) - meanOffset(starts[s], b)));
            r.Missing += missing;
            r.GapsAt.push_back({marks[starts[s]].Us, missing});
        }
    }
    r.Rate = rate;
    r.Ok = rate > 0;
    return r;
}

double WhiteNoiseRms(const std::vector<double>& x)
{
    if (x.size() < 3)
        return 0;
    std::vector<double> d;
    d.reserve(x.size() - 1);
    for (std::size_t i = 1; i < x.size(); ++i)
        d.push_back(x[i] - x[i - 1]);
    const double m = Median(d);
    for (double& v : d)
        v = std::abs(v - m);
    // 1.4826 MAD is the standard deviation of a normal distribution; a
    // difference of two samples has sqrt 2 times the samples' noise.
    return 1.4826 * Median(d) / std::sqrt(2.0);
}

Rectangle MeasureRectangle(const std::vector<double>& x, double fs)
{
    Rectangle r;
    const std::size_t n = x.size();
    if (n < 4) {
        r.Why = QStringLiteral("too few samples");
        return r;
    }
    const auto [minIt, maxIt] = std::minmax_element(x.begin(), x.end());
    if (*maxIt - *minIt < 2) {
        r.Why = QStringLiteral("no rectangle: the channel is flat");
        return r;
    }
    const double white = WhiteNoiseRms(x);
    std::vector<double> sorted = x;
    std::sort(sorted.begin(), sorted.end());
    const double lo0 = sorted[n / 10], hi0 = sorted[n - 1 - n / 10];
    // Edges are looked for in a moving average long enough that the noise
    // left in it is a twelfth of the amplitude (a third of the hysteresis),
    // at most 100 ms long.
    const double ratio = hi0 > lo0 ? 12 * white / (hi0 - lo0) : 0;
    const auto span = static_cast<std::size_t>(std::clamp(std::ceil(ratio * ratio), 1.0, std::max(1.0, std::floor(0.1 * fs))));
    std::vector<double> smooth(n);
    {
        std::vector<double> prefix(n + 1);
        for (std::size_t i = 0; i < n; ++i)
            prefix[i + 1] = prefix[i] + x[i];
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t a = i >= span / 2 ? i - span / 2 : 0, b = std::min(n, a + span);
            smooth[i] = (prefix[b] - prefix[a]) / static_cast<double>(b - a);
        }
    }
    if (hi0 - lo0 < std::max(2.0, 4 * white / std::sqrt(static_cast<double>(span)))) {
        r.Why = QStringLiteral("no rectangle: no two levels apart by more than the noise");
        return r;
    }
    const double mid = (lo0 + hi0) / 2, hysteresis = (hi0 - lo0) / 4;
    // On a level: within 15 % of the amplitude, or within three times the
    // noise (and half a count of rounding) when that is more.
    const double tol = std::max(0.15 * (hi0 - lo0), 3 * white + 0.5);
    auto onLevel = [&](double v) { return std::min(std::abs(v - lo0), std::abs(v - hi0)) <= tol; };

    // Edges: the state changes when a sample passes the middle by the hysteresis.
    std::vector<std::size_t> edges;
    std::vector<char> high(n);
    bool state = smooth[0] > mid;
    for (std::size_t i = 0; i < n; ++i) {
        if (!state && smooth[i] > mid + hysteresis) {
            state = true;
            if (i > 0)
                edges.push_back(i);
        } else if (state && smooth[i] < mid - hysteresis) {
            state = false;
            if (i > 0)
                edges.push_back(i);
        }
        high[i] = state;
    }
    // The first edge may be the first sample's state settling: only edges
    // between two held states count.
    auto nearEdge = [&](std::size_t i) {
        const std::size_t reach = 2 + span / 2;
        for (std::size_t e : edges)
            if (i + reach >= e && i < e + reach)
                return true;
        return false;
    };

    // Where the rectangle ends: a run of samples off both levels (30 ms,
    // at least 3 samples; in the moving average) away from edges ...
    std::size_t end = n;
    const std::size_t run = std::max<std::size_t>(3, static_cast<std::size_t>(std::lround(0.03 * fs)));
    for (std::size_t i = 0, off = 0; i < n; ++i) {
        off = !onLevel(smooth[i]) && !nearEdge(i) ? off + 1 : 0;
        if (off >= run) {
            end = i + 1 - off;
            break;
        }
    }
    // ... a state held for less than half its usual time (a QRS passing the
    // middle), or held longer than a quarter more than its usual time (the
    // ECG resting on a level): the rectangle ended where the state began,
    // or after its usual time.
    auto typical = [&](bool ofHigh, std::size_t until) {
        std::vector<double> d;
        for (std::size_t k = 1; k < edges.size() && edges[k] <= until; ++k)
            if (static_cast<bool>(high[edges[k - 1]]) == ofHigh)
                d.push_back(static_cast<double>(edges[k] - edges[k - 1]));
        return Median(d);
    };
    {
        const double th = typical(true, end), tl = typical(false, end);
        std::size_t k = 1;
        for (; k < edges.size() && edges[k] <= end; ++k) {
            const double t = high[edges[k - 1]] ? th : tl;
            if (t > 0 && static_cast<double>(edges[k] - edges[k - 1]) < 0.5 * t) {
                end = std::min(end, edges[k - 1]);
                break;
            }
        }
        // The last edge before end and the state it began.
        std::size_t last = 0;
        for (std::size_t e : edges)
            if (e < end)
                last = e;
        if (last > 0) {
            const double t = high[last] ? th : tl;
            if (t > 0 && static_cast<double>(end - last) > 1.25 * t + 2)
                end = last + static_cast<std::size_t>(std::lround(t));
        }
    }
    // A rectangle cut within a plateau: its last edge closes a short state
    // and is the end, not an edge.
    if (end < n) {
        const double th = typical(true, end), tl = typical(false, end);
        std::size_t last = 0, prev = 0;
        for (std::size_t e : edges)
            if (e < end) {
                prev = last;
                last = e;
            }
        if (prev > 0) {
            const double t = high[prev] ? th : tl;
            if (t > 0 && static_cast<double>(last - prev) < 0.9 * t)
                end = last;
        }
    }
    r.End = end;
    r.Ended = end < n;

    std::vector<std::size_t> kept;
    for (std::size_t e : edges)
        if (e < end)
            kept.push_back(e);
    double sum = 0;
    int intervals = 0;
    for (std::size_t k = 2; k < kept.size(); ++k) {
        sum += static_cast<double>(kept[k] - kept[k - 2]);
        ++intervals;
    }
    if (intervals == 0) {
        r.Why = r.Ended ? QStringLiteral("no rectangle: fewer than three edges before it ended")
                        : QStringLiteral("no rectangle: fewer than three edges");
        return r;
    }
    // The plateaus: samples on a level, away from an edge.
    std::vector<double> highs, lows;
    std::size_t on = 0;
    for (std::size_t i = 0; i < end; ++i) {
        if (!onLevel(x[i]))
            continue;
        ++on;
        if (!nearEdge(i))
            (high[i] ? highs : lows).push_back(x[i]);
    }
    if (highs.size() < 2 || lows.size() < 2) {
        r.Why = QStringLiteral("no rectangle: a level has no plateau");
        return r;
    }
    r.High = Mean(highs);
    r.Low = Mean(lows);
    r.Amplitude = r.High - r.Low;
    r.PeriodS = sum / intervals / fs;
    double ss = 0;
    for (double v : highs)
        ss += (v - r.High) * (v - r.High);
    for (double v : lows)
        ss += (v - r.Low) * (v - r.Low);
    r.NoiseRms = std::sqrt(ss / static_cast<double>(highs.size() + lows.size() - 2));
    r.AmplitudeSe = r.NoiseRms * std::sqrt(1.0 / static_cast<double>(highs.size()) + 1.0 / static_cast<double>(lows.size()));
    if (on < 0.8 * static_cast<double>(end)) {
        r.Why = QStringLiteral("no rectangle: only %1 % of the samples on its two levels")
                    .arg(std::lround(100.0 * static_cast<double>(on) / static_cast<double>(end)));
        return r;
    }
    r.Ok = true;
    return r;
}

double CalibrationTolerance(double stageAmplitude, double agreePct, double amplitudeSe, double stageSe)
{
    return agreePct / 100 * stageAmplitude + 1 + 4 * std::sqrt(amplitudeSe * amplitudeSe + stageSe * stageSe);
}

double RelationRms(const std::vector<double>& a, const std::vector<double>& b, const std::vector<double>& c,
                   double sa, double sb, double sc)
{
    const std::size_t n = std::min({a.size(), b.size(), c.size()});
    if (n == 0)
        return 0;
    const double ma = Mean(a), mb = Mean(b), mc = Mean(c);
    double s = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double e = sa * (a[i] - ma) + sb * (b[i] - mb) + sc * (c[i] - mc);
        s += e * e;
    }
    return std::sqrt(s / static_cast<double>(n));
}

std::vector<double> RelationResidual(const std::vector<double>& a, const std::vector<double>& b,
                                     const std::vector<double>& c, double sa, double sb, double sc)
{
    const std::size_t n = std::min({a.size(), b.size(), c.size()});
    const double ma = Mean(a), mb = Mean(b), mc = Mean(c);
    std::vector<double> e(n);
    for (std::size_t i = 0; i < n; ++i)
        e[i] = sa * (a[i] - ma) + sb * (b[i] - mb) + sc * (c[i] - mc);
    return e;
}

std::vector<double> DetectQrsPanTompkins(const std::vector<double>& x, double fs)
{
    std::vector<double> peaks;
    const auto n = static_cast<std::ptrdiff_t>(x.size());
    if (n < static_cast<std::ptrdiff_t>(fs) || fs < 40)
        return peaks;

    // Band-pass 5-15 Hz.
    std::vector<double> bp = ZeroPhase(HighPass(5, fs), x);
    bp = ZeroPhase(LowPass(std::min(15.0, 0.4 * fs), fs), bp);
    // Five-point derivative (centred), squaring.
    std::vector<double> sq(x.size()), slope(x.size());
    for (std::ptrdiff_t i = 2; i + 2 < n; ++i) {
        const double d = (2 * bp[i + 1] + bp[i + 2] - bp[i - 2] - 2 * bp[i - 1]) * fs / 8;
        slope[i] = std::abs(d);
        sq[i] = d * d;
    }
    // Moving-window integration over 150 ms, centred.
    const auto w = std::max<std::ptrdiff_t>(1, std::lround(0.150 * fs));
    std::vector<double> mwi(x.size());
    double acc = 0;
    std::vector<double> prefix(x.size() + 1);
    for (std::ptrdiff_t i = 0; i < n; ++i)
        prefix[i + 1] = prefix[i] + sq[i];
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const std::ptrdiff_t a = std::max<std::ptrdiff_t>(0, i - w / 2), b = std::min(n, a + w);
        mwi[i] = (prefix[b] - prefix[a]) / static_cast<double>(w);
    }
    (void)acc;

    // Candidate peaks: local maxima of the integrated signal, the largest
    // within 100 ms either side.
    const auto near = std::max<std::ptrdiff_t>(1, std::lround(0.100 * fs));
    std::vector<std::ptrdiff_t> cands;
    for (std::ptrdiff_t i = 1; i + 1 < n; ++i) {
        if (!(mwi[i] > mwi[i - 1] && mwi[i] >= mwi[i + 1]))
            continue;
        bool largest = true;
        for (std::ptrdiff_t j = std::max<std::ptrdiff_t>(0, i - near); j < std::min(n, i + near + 1) && largest; ++j)
            largest = mwi[j] < mwi[i] || (mwi[j] == mwi[i] && j >= i);
        if (largest)
            cands.push_back(i);
    }

    // Learning phase: the first 2 s.
    const auto learn = std::min(n, static_cast<std::ptrdiff_t>(2 * fs));
    double spki = 0.25 * *std::max_element(mwi.begin(), mwi.begin() + learn);
    double npki = 0.5 * std::accumulate(mwi.begin(), mwi.begin() + learn, 0.0) / static_cast<double>(learn);
    auto threshold1 = [&] { return npki + 0.25 * (spki - npki); };

    const auto refractory = std::lround(0.200 * fs);
    const auto tWaveWindow = std::lround(0.360 * fs);
    auto maxSlopeNear = [&](std::ptrdiff_t i) {
        double m = 0;
        for (std::ptrdiff_t j = std::max<std::ptrdiff_t>(0, i - w); j < std::min(n, i + w / 2 + 1); ++j)
            m = std::max(m, slope[j]);
        return m;
    };
    std::vector<std::ptrdiff_t> qrs;
    std::vector<double> qrsSlope;
    std::vector<double> rr;  // the last eight RR intervals, samples
    auto rrMean = [&] { return rr.empty() ? fs : Mean(rr); };
    auto accept = [&](std::ptrdiff_t i, double s) {
        if (!qrs.empty()) {
            rr.push_back(static_cast<double>(i - qrs.back()));
            if (rr.size() > 8)
                rr.erase(rr.begin());
        }
        qrs.push_back(i);
        qrsSlope.push_back(s);
    };

    std::size_t searchFrom = 0;  // first candidate after the last QRS
    for (std::size_t k = 0; k < cands.size(); ++k) {
        const std::ptrdiff_t i = cands[k];
        // Search back: no QRS for 166 % of the mean RR interval.
        if (!qrs.empty() && static_cast<double>(i - qrs.back()) > 1.66 * rrMean()) {
            std::ptrdiff_t best = -1;
            for (std::size_t j = searchFrom; j < k; ++j) {
                const std::ptrdiff_t c = cands[j];
                if (c - qrs.back() > refractory && mwi[c] > 0.5 * threshold1() && (best < 0 || mwi[c] > mwi[best]))
                    best = c;
            }
            if (best >= 0) {
                spki = 0.25 * mwi[best] + 0.75 * spki;
                accept(best, maxSlopeNear(best));
            }
        }
        const double v = mwi[i];
        bool isQrs = v > threshold1() && (qrs.empty() || i - qrs.back() > refractory);
        double s = 0;
        if (isQrs) {
            s = maxSlopeNear(i);
            // Within 360 ms of the last QRS a peak of less than half its
            // slope is a T wave.
            if (!qrs.empty() && i - qrs.back() < tWaveWindow && s < 0.5 * qrsSlope.back())
                isQrs = false;
        }
        if (isQrs) {
            spki = 0.125 * v + 0.875 * spki;
            accept(i, s);
            searchFrom = k + 1;
        } else {
            npki = 0.125 * v + 0.875 * npki;
        }
    }

    // The R peak: the largest deflection of the band-passed signal within
    // 100 ms of the detection.
    for (std::ptrdiff_t i : qrs) {
        std::ptrdiff_t best = i;
        for (std::ptrdiff_t j = std::max<std::ptrdiff_t>(0, i - near); j < std::min(n, i + near + 1); ++j)
            if (std::abs(bp[j]) > std::abs(bp[best]))
                best = j;
        peaks.push_back(static_cast<double>(best));
    }
    return peaks;
}

double HeartRateBpm(const std::vector<double>& peaks, double fs)
{
    if (peaks.size() < 2 || peaks.back() <= peaks.front())
        return 0;
    return 60.0 * fs * static_cast<double>(peaks.size() - 1) / (peaks.back() - peaks.front());
}

QrsShape MeasureQrsAtBeats(const std::vector<double>& x, const std::vector<double>& peaks, double fs)
{
    QrsShape q;
    const auto before = static_cast<std::ptrdiff_t>(std::lround(0.250 * fs));
    const auto after = static_cast<std::ptrdiff_t>(std::lround(0.400 * fs));
    const auto qrs = std::max<std::ptrdiff_t>(1, std::lround(0.060 * fs));
    const auto n = static_cast<std::ptrdiff_t>(x.size());
    const auto len = static_cast<std::size_t>(before + after + 1);
    if (x.size() < 4) {
        q.Why = QStringLiteral("fewer than two beats");
        return q;
    }
    // The ECG's band, up to 40 Hz (an ECG monitor's): mains hum and much of
    // the converter's noise are left out, the QRS kept.
    const std::vector<double> y = ZeroPhase(LowPass(std::min(40.0, 0.4 * fs), fs), x);
    std::vector<std::vector<double>> beats;
    for (double p : peaks) {
        const auto c = static_cast<std::ptrdiff_t>(std::lround(p));
        if (c - before < 0 || c + after >= n)
            continue;
        beats.emplace_back(y.begin() + (c - before), y.begin() + (c + after + 1));
        // Each beat about its own straight line: wander moves and tilts
        // whole beats, it is no noise within them (the ECG's own line is
        // the same in every beat).
        std::vector<double>& b = beats.back();
        const double m = Mean(b), mt = static_cast<double>(len - 1) / 2;
        double stt = 0, sty = 0;
        for (std::size_t t = 0; t < len; ++t) {
            stt += (static_cast<double>(t) - mt) * (static_cast<double>(t) - mt);
            sty += (static_cast<double>(t) - mt) * (b[t] - m);
        }
        const double slope = stt > 0 ? sty / stt : 0;
        for (std::size_t t = 0; t < len; ++t)
            b[t] -= m + slope * (static_cast<double>(t) - mt);
    }
    q.Beats = static_cast<int>(beats.size());
    if (q.Beats < 2) {
        q.Why = QStringLiteral("fewer than two beats");
        return q;
    }
    std::vector<double> avg(len), spread(len);
    for (std::size_t t = 0; t < len; ++t) {
        double sum = 0;
        for (const auto& b : beats)
            sum += b[t];
        avg[t] = sum / q.Beats;
        double ss = 0;
        for (const auto& b : beats)
            ss += (b[t] - avg[t]) * (b[t] - avg[t]);
        spread[t] = ss / (q.Beats - 1);
    }
    // The noise: how far the beats differ from their average, sample by
    // sample; the median over the samples, so that a T wave that moves with
    // the heart rate or a rare ectopic beat does not count as noise. Rounding
    // to whole counts adds 1/12 count squared.
    q.NoiseRms = std::sqrt(Median(spread) + 1.0 / 12);
    const double left = q.NoiseRms * q.NoiseRms / q.Beats;
    q.AverageNoise = std::sqrt(left);
    const double base = Median(avg);
    double ssQrs = 0, ss = 0;
    for (std::ptrdiff_t j = -before; j <= after; ++j) {
        const double d = avg[static_cast<std::size_t>(j + before)] - base;
        ss += d * d;
        if (j < -qrs || j > qrs)
            continue;
        q.Up = std::max(q.Up, d);
        q.Down = std::max(q.Down, -d);
        ssQrs += d * d;
    }
    q.Rms = std::sqrt(std::max(0.0, ssQrs / static_cast<double>(2 * qrs + 1) - left));
    q.BeatRms = std::sqrt(std::max(0.0, ss / static_cast<double>(avg.size()) - left));
    q.Ok = true;
    return q;
}

double EcgSnrDb(const QrsShape& q)
{
    const double a = std::max(q.Rms, q.BeatRms);
    if (q.AverageNoise <= 0)
        return a > 0 ? 99 : -40;
    return a > 0 ? std::max(-40.0, 20 * std::log10(a / q.AverageNoise)) : -40;
}

EcgPresence JudgeEcgPresence(const QrsShape& q, double largestQrsRms)
{
    if (EcgSnrDb(q) >= EcgPresenceDb)
        return EcgPresence::Shown;
    const double threshold = std::pow(10.0, EcgPresenceDb / 20) * q.AverageNoise;
    return 0.03 * largestQrsRms >= threshold ? EcgPresence::Absent : EcgPresence::Untold;
}

std::vector<double> PowerSpectrum(const std::vector<double>& x, double fs, double* binHz)
{
    const std::size_t n = x.size();
    std::vector<double> p(n / 2 + 1);
    if (binHz)
        *binHz = n ? fs / static_cast<double>(n) : 0;
    if (n < 2)
        return p;
    const double m = Mean(x);
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = (x[i] - m) * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1)));
    for (std::size_t k = 0; k < p.size(); ++k) {
        // Goertzel-free direct sum with a rotating phasor.
        const double w = 2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
        double re = 0, im = 0, c = 1, s = 0;
        const double cw = std::cos(w), sw = std::sin(w);
        for (std::size_t i = 0; i < n; ++i) {
            re += v[i] * c;
            im -= v[i] * s;
            const double c2 = c * cw - s * sw;
            s = s * cw + c * sw;
            c = c2;
        }
        p[k] = (re * re + im * im) / static_cast<double>(n);
    }
    return p;
}

MainsRatio MeasureMainsRatio(const std::vector<double>& x, double fs, double mainsHz)
{
    MainsRatio r;
    if (mainsHz + 8 >= fs / 2) {
        r.Why = QStringLiteral("%1 per second cannot show %2 Hz").arg(fs).arg(mainsHz);
        return r;
    }
    double binHz = 0;
    const std::vector<double> p = PowerSpectrum(x, fs, &binHz);
    if (binHz <= 0 || binHz > 1) {
        r.Why = QStringLiteral("too few samples (at least 1 s)");
        return r;
    }
    double mains = 0, beside = 0;
    int nm = 0, nb = 0;
    for (std::size_t k = 0; k < p.size(); ++k) {
        const double d = std::abs(static_cast<double>(k) * binHz - mainsHz);
        if (d <= 1) {
            mains += p[k];
            ++nm;
        } else if (d >= 3 && d <= 8) {
            beside += p[k];
            ++nb;
        }
    }
    if (nm == 0 || nb == 0 || beside <= 0) {
        r.Why = QStringLiteral("no power beside the mains frequency");
        return r;
    }
    r.Db = 10 * std::log10(std::max(mains / nm, 1e-300) / (beside / nb));
    r.Ok = true;
    return r;
}

QString MainsUnjudgeable(const std::vector<double>& off, double fs, int mainsHz, double minAttenuationDb)
{
    constexpr double JudgeMarginDb = 6;
    const MainsRatio r = MeasureMainsRatio(off, fs, mainsHz);
    // A recording with no power beside the mains frequency has none at it either.
    if (!r.Ok && !r.Why.startsWith(QLatin1String("no power beside")))
        return r.Why;
    if (r.Ok && r.Db >= minAttenuationDb + JudgeMarginDb)
        return QString();
    QString why = QStringLiteral("too little %1 Hz in the input to judge the filter").arg(mainsHz);
    const int other = mainsHz == 60 ? 50 : 60;
    const MainsRatio rOther = MeasureMainsRatio(off, fs, other);
    if (rOther.Ok && rOther.Db >= 10)
        why += QStringLiteral(" (there is a %1 Hz peak, %2 dB: mains of %1 Hz?)")
                   .arg(other)
                   .arg(std::round(rOther.Db * 10) / 10);
    return why;
}
