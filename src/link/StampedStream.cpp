#include "StampedStream.h"

#include <algorithm>
#include <cmath>

StampedStream::StampedStream(double rate, bool keepReads)
    : rate_(rate)
    , keep_(keepReads)
{
}

void StampedStream::Add(qint64 us, std::int64_t packets, std::int64_t readId)
{
    if (packets > 0)
        AddTotal(us, total_ + packets, readId);
}

void StampedStream::AddTotal(qint64 us, std::int64_t total, std::int64_t readId)
{
    if (total == total_)
        return;
    if (joinable_ && readId == lastId_) {
        // Another piece of the same read: only its count moves on.
        total_ = total;
        if (keep_ && !kept_.empty())
            kept_.back().Count = total;
        return;
    }
    NewRead(us, total, readId);
}

void StampedStream::NewRead(qint64 us, std::int64_t total, std::int64_t readId)
{
    if (lastUs_ >= 0 && us - lastUs_ > longestPauseUs_) {
        longestPauseUs_ = us - lastUs_;
        longestPauseEndUs_ = us;
    }
    if (firstUs_ < 0)
        firstUs_ = us;
    lastUs_ = us;
    total_ = total;
    ++reads_;
    lastId_ = readId;
    joinable_ = true;
    if (keep_)
        kept_.push_back({us, total, readId});
}

double MeanPacketRate(std::int64_t packets, qint64 firstUs, qint64 lastUs)
{
    if (packets < 2 || lastUs <= firstUs)
        return 0.0;
    return static_cast<double>(packets - 1) * 1e6 / static_cast<double>(lastUs - firstUs);
}

double StampedStream::LagUs(std::size_t i) const
{
    const StampedRead& r = kept_[i];
    return static_cast<double>(r.Us - kept_.front().Us) - static_cast<double>(r.Count - kept_.front().Count) * PeriodUs();
}

double StampedStream::Deficit(std::size_t i, double rate) const
{
    const StampedRead& r = kept_[i];
    return rate * (static_cast<double>(r.Us - kept_.front().Us) / 1e6)
        - static_cast<double>(r.Count - kept_.front().Count);
}

std::vector<double> StampedStream::Deficits(double rate) const
{
    std::vector<double> d(kept_.size());
    for (std::size_t i = 0; i < kept_.size(); ++i)
        d[i] = Deficit(i, rate);
    return d;
}

std::vector<double> StampedStream::SettledLagUs() const
{
    std::vector<double> s(kept_.size());
    double low = 0;
    for (std::size_t i = kept_.size(); i-- > 0;) {
        const double lag = LagUs(i);
        low = i + 1 == kept_.size() ? lag : std::min(low, lag);
        s[i] = low;
    }
    return s;
}

std::vector<qint64> StampedStream::PausesUs() const
{
    std::vector<qint64> p(kept_.size(), 0);
    for (std::size_t i = 1; i < kept_.size(); ++i)
        p[i] = kept_[i].Us - kept_[i - 1].Us;
    return p;
}

StampedStream StampedStream::Slice(qint64 fromUs, qint64 toUs) const
{
    StampedStream s(rate_, true);
    s.base_ = base_;
    for (const StampedRead& r : kept_) {
        if (r.Us < fromUs)
            s.base_ = r.Count;
        else if (r.Us < toUs)
            s.NewRead(r.Us, r.Count, r.ReadId);
    }
    s.joinable_ = false;
    return s;
}

StampedStream StampedStream::CountingInSteps(const std::vector<std::pair<qint64, std::int64_t>>& steps) const
{
    StampedStream s = *this;
    for (const auto& [us, packets] : steps)
        for (StampedRead& r : s.kept_)
            if (r.Us >= us)
                r.Count += packets;
    if (!s.kept_.empty())
        s.total_ = s.kept_.back().Count;
    s.joinable_ = false;
    return s;
}

namespace {

// Reads as seconds and packets from a first one.
struct Points {
    std::vector<double> t, n;
};

Points PointsOf(const StampedStream& s)
{
    Points p;
    const auto& reads = s.Reads();
    p.t.reserve(reads.size());
    p.n.reserve(reads.size());
    for (const StampedRead& r : reads) {
        p.t.push_back(static_cast<double>(r.Us - reads.front().Us) / 1e6);
        p.n.push_back(static_cast<double>(r.Count - reads.front().Count));
    }
    return p;
}

// The slope within 20 % of nominal where area (convex in the slope) is
// least: a ternary search.
template <class Area>
double LeastAreaSlope(double nominal, const Area& area)
{
    double lo = nominal * 0.8, hi = nominal * 1.2;
    for (int k = 0; k < 200 && hi - lo > nominal * 1e-9; ++k) {
        const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
        if (area(m1) <= area(m2))
            hi = m2;
        else
            lo = m1;
    }
    return (lo + hi) / 2;
}

// Each read's packets were all sent by the time it came, so every (time,
// count) lies on or below the sender's line, and the reads that came at
// once lie on it. The slope of the lowest line over all points (each set
// its own offset) with the least area between line and points.
double LowestLineSlope(const std::vector<const Points*>& sets, double nominal)
{
    auto area = [&](double r) {
        double sum = 0;
        for (const Points* f : sets) {
            double top = -1e300;
            for (std::size_t i = 0; i < f->t.size(); ++i)
                top = std::max(top, f->n[i] - r * f->t[i]);
            for (std::size_t i = 0; i < f->t.size(); ++i)
                sum += r * f->t[i] + top - f->n[i];
        }
        return sum;
    };
    return LeastAreaSlope(nominal, area);
}

}  // namespace

double EnvelopeRate(const std::vector<const StampedStream*>& streams, double nominal)
{
    std::vector<Points> points;
    points.reserve(streams.size());
    for (const StampedStream* s : streams)
        if (!s->Empty())
            points.push_back(PointsOf(*s));
    std::vector<const Points*> sets;
    for (const Points& p : points)
        sets.push_back(&p);
    return LowestLineSlope(sets, nominal);
}

namespace {

// The steps of the deficit against rate, each counted in before the reads
// after it are compared.
std::vector<DeficitStep> StepsAgainst(const std::vector<StampedRead>& reads, const Points& raw, double rate,
                                      const DeficitStepOptions& o)
{
    std::vector<DeficitStep> steps;
    std::vector<double> deficit(reads.size());
    for (std::size_t i = 0; i < reads.size(); ++i)
        deficit[i] = rate * raw.t[i] - raw.n[i];
    const auto late = static_cast<std::int64_t>(std::ceil(rate * static_cast<double>(o.LateUs) / 1e6));
    for (std::size_t i = 1; i < reads.size(); ++i) {
        // After: at least 1.5 LateUs, its packets and some reads.
        double after = deficit[i];
        std::size_t j = i + 1;
        bool known = false;
        for (; j < reads.size() && reads[j].Us <= reads[i].Us + o.CompareUs; ++j) {
            known = known
                || (reads[j].Us > reads[i].Us + 3 * o.LateUs / 2 && reads[j].Count > reads[i].Count + late
                    && j > i + o.LateReads);
            after = std::min(after, deficit[j]);
        }
        known = (known || j < reads.size()) && reads[i].Us <= o.UntilUs - o.LateUs;
        double before = deficit[i - 1];
        for (std::size_t k = i - 1; k-- > 0 && reads[k].Us >= reads[i].Us - o.CompareUs;)
            before = std::min(before, deficit[k]);
        const double step = after - before;
        if (step < o.MinPackets - 0.25)
            continue;
        const auto missing = static_cast<std::int64_t>(std::llround(step));
        const double lostUs = static_cast<double>(missing) * 1e6 / rate;
        if (!steps.empty()
            && static_cast<double>(reads[i].Us - steps.back().Us) <= static_cast<double>(o.MergeWithinUs) + lostUs) {
            // One gap that fell across reads: placed at the read where the
            // deficit reached its new level.
            DeficitStep& d = steps.back();
            d.Us = reads[i].Us;
            d.Read = i;
            d.Packets += missing;
            d.Size += step;
            d.Known = known;
        } else {
            steps.push_back({reads[i].Us, i, missing, step, known});
        }
        // Counted in, so the reads after compare with the level they keep.
        for (std::size_t k = i; k < reads.size(); ++k)
            deficit[k] -= static_cast<double>(missing);
    }
    return steps;
}

// The envelope's slope over pieces of a second, cut also at each step,
// each piece its own offset: a loss tilts at most its piece. (Half seconds
// hold too few reads of an adapter's 16 ms bursts: their slope comes out
// low.)
double OwnRate(const Points& raw, const std::vector<DeficitStep>& steps, double nominal)
{
    std::vector<Points> pieces(1);
    std::size_t next = 0;
    double from = 0;
    for (std::size_t i = 0; i < raw.t.size(); ++i) {
        const bool step = next < steps.size() && steps[next].Read == i;
        if (step)
            ++next;
        if (step || raw.t[i] >= from + 1.0) {
            pieces.emplace_back();
            from = raw.t[i];
        }
        pieces.back().t.push_back(raw.t[i]);
        pieces.back().n.push_back(raw.n[i]);
    }
    std::vector<const Points*> sets;
    for (const Points& p : pieces)
        if (p.t.size() >= 2)
            sets.push_back(&p);
    return sets.empty() ? nominal : LowestLineSlope(sets, nominal);
}

}  // namespace

std::vector<DeficitStep> FindDeficitSteps(const StampedStream& stream, const DeficitStepOptions& o)
{
    const auto& reads = stream.Reads();
    const double nominal = stream.Rate();
    if (reads.size() < o.LateReads || nominal <= 0)
        return {};
    const Points raw = PointsOf(stream);
    // The module's own rate: over half seconds, of which a lost packet only
    // lowers some; the upper quartile of those rates.
    std::vector<double> local;
    for (std::size_t a = 0; a < raw.t.size();) {
        Points piece;
        std::size_t b = a;
        for (; b < raw.t.size() && raw.t[b] < raw.t[a] + 0.5; ++b) {
            piece.t.push_back(raw.t[b] - raw.t[a]);
            piece.n.push_back(raw.n[b]);
        }
        if (piece.t.size() >= 5 && piece.t.back() > 0.4)
            local.push_back(LowestLineSlope({&piece}, nominal));
        a = b;
    }
    if (local.empty())
        return {};
    std::sort(local.begin(), local.end());
    // Far from the nominal rate, first the module's rate over the whole
    // stream. Near it, the nominal rate: a crystal-driven module keeps
    // within 0.02 %, which tilts the deficit by far less than a packet over
    // the time compared, while a rate measured over stretches with lost
    // packets would hide them.
    const double quartile = local[local.size() * 3 / 4];
    const double first = std::abs(quartile / nominal - 1) > 0.01 ? LowestLineSlope({&raw}, nominal) : nominal;
    std::vector<DeficitStep> steps = StepsAgainst(reads, raw, first, o);
    // Unless the module's own rate is far enough from that to tilt the
    // deficit over the time compared by a quarter of a packet: the tilt
    // shows as steps that are none, or hides a loss. Its own rate: the
    // envelope over seconds and the stretches between the steps found, each
    // its own offset, so that a loss, found or not, tilts little of it.
    const double own = OwnRate(raw, steps, nominal);
    const double off = std::abs(own - first);
    if (off * static_cast<double>(o.CompareUs) / 1e6 < 0.25)
        return steps;
    return StepsAgainst(reads, raw, own, o);
}

EnvelopeFit::EnvelopeFit(std::int64_t pieceUs)
    : pieceUs_(pieceUs)
{
}

void EnvelopeFit::Add(std::int64_t us, std::int64_t count)
{
    if (points_ == 0) {
        firstUs_ = us;
        firstCount_ = count;
    }
    ++points_;
    const Point p{static_cast<double>(us - firstUs_) / 1e6, static_cast<double>(count - firstCount_)};
    if (pieces_.empty() || cut_ || (pieceUs_ > 0 && p.t >= pieces_.back().fromT + static_cast<double>(pieceUs_) / 1e6)) {
        pieces_.emplace_back();
        pieces_.back().fromT = p.t;
        cut_ = false;
    }
    Piece& piece = pieces_.back();
    ++piece.points;
    piece.sumT += p.t;
    piece.sumN += p.n;
    // Monotone chain: a point under the line from the one before last to
    // the new one is no vertex of the upper hull.
    auto cross = [](const Point& o, const Point& a, const Point& b) {
        return (a.t - o.t) * (b.n - o.n) - (a.n - o.n) * (b.t - o.t);
    };
    std::vector<Point>& hull = piece.hull;
    while (hull.size() >= 2 && cross(hull[hull.size() - 2], hull.back(), p) >= 0)
        hull.pop_back();
    hull.push_back(p);
}

double EnvelopeFit::Piece::Top(double r) const
{
    double top = -1e300;
    for (const Point& p : hull)
        top = std::max(top, p.n - r * p.t);
    return top;
}

double EnvelopeFit::SlopeOf(const std::vector<const Piece*>& pieces, double nominal)
{
    // The area between the lines r * t + top and the points: per piece
    // r * sum(t) + points * top - sum(n), top the highest n - r * t, on the
    // hull.
    auto area = [&](double r) {
        double sum = 0;
        for (const Piece* p : pieces)
            sum += r * p->sumT + static_cast<double>(p->points) * p->Top(r) - p->sumN;
        return sum;
    };
    return LeastAreaSlope(nominal, area);
}

double EnvelopeFit::Rate(double nominal) const
{
    std::vector<const Piece*> pieces;
    for (const Piece& p : pieces_)
        if (p.points >= 2)
            pieces.push_back(&p);
    return pieces.empty() ? nominal : SlopeOf(pieces, nominal);
}

double EnvelopeFit::MedianRate(double nominal, std::size_t* pieces) const
{
    if (pieces)
        *pieces = 0;
    if (pieceUs_ <= 0)
        return Rate(nominal);
    std::vector<double> slopes;
    for (const Piece& p : pieces_)
        if (p.points >= 2 && p.hull.back().t - p.fromT >= static_cast<double>(pieceUs_) / 2e6)
            slopes.push_back(SlopeOf({&p}, nominal));
    if (pieces)
        *pieces = slopes.size();
    if (slopes.empty())
        return Rate(nominal);
    std::sort(slopes.begin(), slopes.end());
    const std::size_t m = slopes.size() / 2;
    return slopes.size() % 2 ? slopes[m] : (slopes[m - 1] + slopes[m]) / 2;
}

SettledLagPass::SettledLagPass(double rate, std::int64_t lookahead, std::function<void(const Packet&)> out)
    : period_(rate > 0 ? 1e6 / rate : 0.0)
    , lookahead_(lookahead)
    , out_(std::move(out))
{
}

void SettledLagPass::Release(bool last)
{
    const Pending p = pending_.front();
    pending_.pop_front();
    while (lows_.front().first < p.index)
        lows_.pop_front();
    out_({p.index, p.us, p.lag, lows_.front().second, p.first, last});
}

void SettledLagPass::Flush()
{
    while (!pending_.empty())
        Release(pending_.size() == 1);
    lows_.clear();
}

void SettledLagPass::Add(std::int64_t us)
{
    const bool first = index_ == 0 || static_cast<double>(us - prev_) < -1.5 * period_;
    if (first && index_ > 0)
        Flush();
    const double lag = static_cast<double>(us) - static_cast<double>(index_) * period_;
    while (!lows_.empty() && lows_.back().second >= lag)
        lows_.pop_back();
    lows_.emplace_back(index_, lag);
    pending_.push_back({index_, us, lag, first});
    if (lookahead_ > 0 && static_cast<std::int64_t>(pending_.size()) > lookahead_)
        Release(false);
    prev_ = us;
    ++index_;
}

void SettledLagPass::Finish()
{
    Flush();
}
