// The packet rate and the gaps of a check run from the chunk marks.

#include "PacketTiming.h"

#include "SettingsText.h"

#include <algorithm>
#include <array>
#include <cmath>

int RateCode(int packetsPerSecond)
{
    for (int i = 0; i < 4; ++i)
        if (PacketsPerSecond(i) == packetsPerSecond)
            return i;
    return 1;
}

// A chunk's packets have all been sent by the time it comes, so every
// (time, count) lies on or below the sender's line, and the ones that came
// at once lie on it. The slope of the lowest line over all points (one
// slope, each recording its own offset), the least area between line and
// points: a late sender, a burst of the USB adapter or a slow read only
// puts points further below and does not tilt it.
double UpperLineSlope(const std::vector<const Fitted*>& recordings, double nominal)
{
    auto area = [&](double r) {
        double sum = 0;
        for (const Fitted* f : recordings) {
            double top = -1e300;
            for (std::size_t i = 0; i < f->t.size(); ++i)
                top = std::max(top, f->n[i] - r * f->t[i]);
            for (std::size_t i = 0; i < f->t.size(); ++i)
                sum += r * f->t[i] + top - f->n[i];
        }
        return sum;
    };
    double lo = nominal * 0.8, hi = nominal * 1.2;  // the area is convex in the slope
    for (int k = 0; k < 200 && hi - lo > nominal * 1e-9; ++k) {
        const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
        if (area(m1) <= area(m2))
            hi = m2;
        else
            lo = m1;
    }
    return (lo + hi) / 2;
}

// Data packets missing between the marks (time, packets so far) of one
// configuration: each place (the first mark after it) with the packets
// missing there. A packet sent is counted by the first chunk read after it
// arrives, so the deficit (rate * time - count) is lowest where the reads
// came at once, and a packet lost raises it for good. A gap is where the
// lowest deficit over the next seconds stands at least a packet above the
// lowest over the seconds before (three quarters of one: the lowest values
// are those of the promptest reads, a tenth or two of a packet apart): a sender or reader late for a while (a
// busy machine) raises only some of the deficits, not the lowest of a few
// seconds. The configured rate is used when the module keeps it within
// 1 %: a crystal-driven one is within 0.02 %, which tilts the deficit by
// far less than a packet over the seconds compared, while a rate measured
// over stretches with lost packets would hide them. The last second and a half
// (in time, and at least a second's packets and some chunks) of the marks,
// and marks after untilUs, decide nothing: there a late sender cannot be
// told from a lost packet.
std::vector<std::pair<std::int64_t, std::int64_t>> FindGaps(const std::vector<ChunkMark>& marks, double nominal,
                                                             double gapPeriods, std::int64_t untilUs,
                                                             std::vector<std::int64_t>* doubtful)
{
    constexpr std::int64_t CompareUs = 3000000;
    constexpr std::size_t LateChunks = 20;
    std::vector<std::pair<std::int64_t, std::int64_t>> gaps;
    if (marks.size() < LateChunks)
        return gaps;
    Fitted raw{0, {}, {}};
    for (const ChunkMark& m : marks) {
        raw.t.push_back(static_cast<double>(m.Us - marks.front().Us) / 1e6);
        raw.n.push_back(static_cast<double>(m.Count - marks.front().Count));
    }
    // The module's own rate: over half seconds, of which a lost packet only
    // lowers some; the upper quartile of those rates.
    std::vector<double> local;
    for (std::size_t a = 0; a < raw.t.size();) {
        Fitted piece{0, {}, {}};
        std::size_t b = a;
        for (; b < raw.t.size() && raw.t[b] < raw.t[a] + 0.5; ++b) {
            piece.t.push_back(raw.t[b] - raw.t[a]);
            piece.n.push_back(raw.n[b]);
        }
        if (piece.t.size() >= 5 && piece.t.back() > 0.4)
            local.push_back(UpperLineSlope({&piece}, nominal));
        a = b;
    }
    if (local.empty())
        return gaps;
    std::sort(local.begin(), local.end());
    // Far from it, the module's rate over the whole stretch is used.
    double rate = local[local.size() * 3 / 4];
    rate = std::abs(rate / nominal - 1) <= 0.01 ? nominal : UpperLineSlope({&raw}, nominal);
    std::vector<double> deficit(marks.size());
    for (std::size_t i = 0; i < marks.size(); ++i)
        deficit[i] = rate * raw.t[i] - raw.n[i];
    const auto late = static_cast<std::int64_t>(std::ceil(rate * static_cast<double>(LateUs) / 1e6));
    for (std::size_t i = 1; i < marks.size(); ++i) {
        // After: at least a second, its packets and some chunks.
        double after = deficit[i];
        std::size_t j = i + 1;
        bool known = false;
        for (; j < marks.size() && marks[j].Us <= marks[i].Us + CompareUs; ++j) {
            known = known
                || (marks[j].Us > marks[i].Us + 3 * LateUs / 2 && marks[j].Count > marks[i].Count + late
                    && j > i + LateChunks);
            after = std::min(after, deficit[j]);
        }
        known = (known || j < marks.size()) && marks[i].Us <= untilUs - LateUs;
        double before = deficit[i - 1];
        for (std::size_t k = i - 1; k-- > 0 && marks[k].Us >= marks[i].Us - CompareUs;)
            before = std::min(before, deficit[k]);
        const double step = after - before;
        if (step < gapPeriods - 0.25)
            continue;
        const auto missing = static_cast<std::int64_t>(std::llround(step));
        if (!known) {
            // A step here may be a gap or a late sender.
            if (doubtful)
                doubtful->push_back(marks[i].Us);
        } else {
            gaps.push_back({marks[i].Us, missing});
        }
        // Counted in, so the marks after compare with the level they keep.
        for (std::size_t k = i; k < marks.size(); ++k)
            deficit[k] -= static_cast<double>(missing);
    }
    return gaps;
}

PacketTiming MeasurePacketTiming(const std::vector<Segment>& segments, const std::vector<ChunkMark>& allMarks,
                                 double gapPeriods)
{
    PacketTiming timing;
    for (const Segment& seg : segments) {
        std::vector<ChunkMark> marks;
        for (const ChunkMark& m : allMarks)
            if (m.Us >= seg.BeginUs && m.Us < seg.EndUs)
                marks.push_back(m);
        if (marks.size() < 3)
            continue;
        std::vector<std::int64_t> doubtful;
        const auto found = FindGaps(marks, PacketsPerSecond(seg.RateCode), gapPeriods, seg.EndUs, &doubtful);
        timing.Gaps += static_cast<int>(found.size());
        for (const auto& g : found)
            timing.Missing += g.second;
        timing.Segments.push_back({seg, marks.size(), marks.front().Us, found});
        // The gaps found counted in; where a step may be a gap or a late
        // sender the stretches on either side keep offsets of their own,
        // which neither reading of the step bends.
        Fitted f{seg.RateCode, {}, {}};
        std::int64_t added = 0;
        auto gap = found.begin();
        auto doubt = doubtful.begin();
        std::int64_t fromUs = marks.front().Us;
        for (const ChunkMark& m : marks) {
            while (gap != found.end() && m.Us >= gap->first)
                added += (gap++)->second;
            if (doubt != doubtful.end() && m.Us >= *doubt) {
                while (doubt != doubtful.end() && m.Us >= *doubt)
                    ++doubt;
                if (f.t.size() >= 3)
                    timing.Stretches.push_back(std::move(f));
                f = Fitted{seg.RateCode, {}, {}};
                fromUs = m.Us;
            }
            f.t.push_back(static_cast<double>(m.Us - fromUs) / 1e6);
            f.n.push_back(static_cast<double>(m.Count - marks.front().Count + added));
        }
        if (f.t.size() >= 3)
            timing.Stretches.push_back(std::move(f));
    }
    return timing;
}

std::vector<Measurement> MeasureRates(const PlanStep& step, const PacketTiming& timing)
{
    std::vector<Measurement> ms;
    for (int rate : step.Rates) {
        const int code = RateCode(rate);
        const QString name = QStringLiteral("rate.%1").arg(rate);
        std::vector<const Fitted*> mine;
        double seconds = 0;
        for (const Fitted& f : timing.Stretches)
            if (f.RateCode == code && f.t.size() >= 3) {
                mine.push_back(&f);
                seconds += f.t.back();
            }
        if (mine.empty() || seconds < 0.25) {
            ms.push_back(Unmeasured(name, QStringLiteral("1/s"),
                                    QStringLiteral("too few data packets before a gap or a late sender")));
            continue;
        }
        const double measured = UpperLineSlope(mine, rate);
        // Halves of each recording on their own: a sender late for a
        // good part of a recording (a busy machine, not a module) tilts
        // one half's line against the other's.
        std::vector<Fitted> halves[2];
        for (const Fitted* f : mine) {
            const double mid = f->t.back() / 2;
            for (int h = 0; h < 2; ++h) {
                Fitted part{f->RateCode, {}, {}};
                for (std::size_t i = 0; i < f->t.size(); ++i)
                    if ((f->t[i] < mid) == (h == 0)) {
                        part.t.push_back(f->t[i] - (h ? mid : 0));
                        part.n.push_back(f->n[i]);
                    }
                if (part.t.size() >= 3)
                    halves[h].push_back(std::move(part));
            }
        }
        double disagreement = rate;  // no halves to compare: no judgement
        if (!halves[0].empty() && !halves[1].empty()) {
            std::vector<const Fitted*> h0, h1;
            for (const Fitted& f : halves[0])
                h0.push_back(&f);
            for (const Fitted& f : halves[1])
                h1.push_back(&f);
            disagreement = std::abs(UpperLineSlope(h0, rate) - UpperLineSlope(h1, rate));
        }
        // How firmly the points hold that line: in each quarter of a
        // recording, the point nearest the line is this many packets
        // below it; a line through points that far off at the first and
        // the last quarter (at least half the recording apart) tilts by
        // at most 4 * that / duration.
        double stamps = 0;
        for (const Fitted* f : mine) {
            double top = -1e300;
            for (std::size_t i = 0; i < f->t.size(); ++i)
                top = std::max(top, f->n[i] - measured * f->t[i]);
            const double span = f->t.back();
            std::array<double, 4> nearest;
            nearest.fill(1e300);
            for (std::size_t i = 0; i < f->t.size(); ++i) {
                const auto q = std::min<std::size_t>(3, static_cast<std::size_t>(4 * f->t[i] / span));
                nearest[q] = std::min(nearest[q], measured * f->t[i] + top - f->n[i]);
            }
            double off = *std::max_element(nearest.begin(), nearest.end());
            if (off > 1e299)
                off = 1;  // a quarter without a chunk: a packet either way
            // At least the packet count's own step over the recording.
            stamps += span / seconds * 4 * std::max(off, 0.05) / span;
        }
        const std::size_t pieces = mine.size();
        // The limit: the module's crystal and the PC's clock, each
        // within about 100 ppm of its nominal frequency, are what
        // tolerance_pct allows (0.02 % by default); what the arrival
        // times leave open is added.
        stamps += disagreement;
        const double tol = rate * step.TolerancePct / 100 + stamps;
        Measurement m = Numeric(name, QStringLiteral("1/s"), measured, rate - tol, rate + tol);
        m.Text = QStringLiteral("%1 s in %2 recordings, +-%3 1/s from the arrival times")
                     .arg(FormatNumber(seconds)).arg(pieces).arg(FormatNumber(stamps));
        ms.push_back(m);
    }
    return ms;
}
