// The packet rate and the gaps of a check run from the stamped reads.

#include "PacketTiming.h"

#include "ModuleFacts.h"
#include "SettingsText.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

int RateCode(int packetsPerSecond)
{
    return CodeOfRate(packetsPerSecond).value_or(1);
}

std::vector<std::pair<std::int64_t, std::int64_t>> FindGaps(const StampedStream& reads, double nominal,
                                                             double gapPeriods, std::int64_t untilUs,
                                                             std::vector<std::int64_t>* doubtful)
{
    StampedStream s = reads;
    s.SetRate(nominal);
    DeficitStepOptions o;
    o.MinPackets = gapPeriods;
    o.LateUs = LateUs;
    o.UntilUs = untilUs;
    // A loss longer than the time between reads shows at two reads (the
    // one that came in the silence and the next); they are one gap, placed
    // at the later. The module's own rate is followed, so a module running
    // off its nominal rate does not tilt the deficit into steps of its own.
    std::vector<std::pair<std::int64_t, std::int64_t>> gaps;
    for (const DeficitStep& d : FindDeficitSteps(s, o)) {
        if (d.Known)
            gaps.push_back({d.Us, d.Packets});
        else if (doubtful)
            doubtful->push_back(d.Us);
    }
    return gaps;
}

PacketTiming MeasurePacketTiming(const std::vector<Segment>& segments, const StampedStream& all, double gapPeriods)
{
    PacketTiming timing;
    for (const Segment& seg : segments) {
        const StampedStream reads = all.Slice(seg.BeginUs, seg.EndUs);
        if (reads.Reads().size() < 3)
            continue;
        std::vector<std::int64_t> doubtful;
        const auto found = FindGaps(reads, PacketsPerSecond(seg.RateCode), gapPeriods, seg.EndUs, &doubtful);
        timing.Gaps += static_cast<int>(found.size());
        for (const auto& g : found)
            timing.Missing += g.second;
        timing.Segments.push_back({seg, reads.Reads().size(), reads.FirstUs(), found});
        // The gaps found counted in; where a step may be a gap or a late
        // sender the stretches on either side keep offsets of their own,
        // which neither reading of the step bends.
        std::vector<std::pair<qint64, std::int64_t>> steps;
        for (const auto& [us, packets] : found)
            steps.push_back({us, packets});
        const StampedStream counted = reads.CountingInSteps(steps);
        std::int64_t fromUs = reads.FirstUs();
        auto cut = [&](std::int64_t toUs) {
            StampedStream piece = counted.Slice(fromUs, toUs);
            if (piece.Reads().size() >= 3)
                timing.Stretches.push_back({seg.RateCode, std::move(piece)});
            fromUs = toUs;
        };
        for (const std::int64_t at : doubtful)
            cut(at);
        cut(std::numeric_limits<std::int64_t>::max());
    }
    return timing;
}

namespace {

// The span of a stretch's reads, seconds.
double Span(const StampedStream& s)
{
    return static_cast<double>(s.LastUs() - s.FirstUs()) / 1e6;
}

}  // namespace

std::vector<Measurement> MeasureRates(const PlanStep& step, const PacketTiming& timing)
{
    std::vector<Measurement> ms;
    for (int rate : step.Rates) {
        const int code = RateCode(rate);
        const QString name = QStringLiteral("rate.%1").arg(rate);
        std::vector<const StampedStream*> mine;
        double seconds = 0;
        for (const Stretch& f : timing.Stretches)
            if (f.RateCode == code && f.Reads.Reads().size() >= 3) {
                mine.push_back(&f.Reads);
                seconds += Span(f.Reads);
            }
        if (mine.empty() || seconds < 0.25) {
            ms.push_back(Unmeasured(name, QStringLiteral("1/s"),
                                    QStringLiteral("too few data packets before a gap or a late sender")));
            continue;
        }
        const double measured = EnvelopeRate(mine, rate);
        // Halves of each recording on their own: a sender late for a
        // good part of a recording (a busy machine, not a module) tilts
        // one half's line against the other's.
        std::vector<StampedStream> halves[2];
        for (const StampedStream* f : mine) {
            const auto mid = f->FirstUs() + (f->LastUs() - f->FirstUs()) / 2;
            StampedStream part[2] = {f->Slice(f->FirstUs(), mid), f->Slice(mid)};
            for (int h = 0; h < 2; ++h)
                if (part[h].Reads().size() >= 3)
                    halves[h].push_back(std::move(part[h]));
        }
        double disagreement = rate;  // no halves to compare: no judgement
        if (!halves[0].empty() && !halves[1].empty()) {
            std::vector<const StampedStream*> h0, h1;
            for (const StampedStream& f : halves[0])
                h0.push_back(&f);
            for (const StampedStream& f : halves[1])
                h1.push_back(&f);
            disagreement = std::abs(EnvelopeRate(h0, rate) - EnvelopeRate(h1, rate));
        }
        // How firmly the reads hold that line: in each quarter of a
        // recording, the read nearest the line is this many packets
        // below it; a line through reads that far off at the first and
        // the last quarter (at least half the recording apart) tilts by
        // at most 4 * that / duration.
        double stamps = 0;
        for (const StampedStream* f : mine) {
            const auto& reads = f->Reads();
            std::vector<double> t, n;
            for (const StampedRead& r : reads) {
                t.push_back(static_cast<double>(r.Us - reads.front().Us) / 1e6);
                n.push_back(static_cast<double>(r.Count - reads.front().Count));
            }
            double top = -1e300;
            for (std::size_t i = 0; i < t.size(); ++i)
                top = std::max(top, n[i] - measured * t[i]);
            const double span = t.back();
            std::array<double, 4> nearest;
            nearest.fill(1e300);
            for (std::size_t i = 0; i < t.size(); ++i) {
                const auto q = std::min<std::size_t>(3, static_cast<std::size_t>(4 * t[i] / span));
                nearest[q] = std::min(nearest[q], measured * t[i] + top - n[i]);
            }
            double off = *std::max_element(nearest.begin(), nearest.end());
            if (off > 1e299)
                off = 1;  // a quarter without a read: a packet either way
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
