#pragma once
// One model of the stream of data packets as the port's reader stamps it,
// and the timing figures of the tools read off it.
//
// The model
// ---------
// The module sends a data packet every period P = 1 / rate. The reader
// thread stamps each read() as it returns; the port may hand one read on in
// pieces, all with the read's stamp. A read is therefore: its stamp t_i and
// the data packets received up to and including it, n_i. The pieces of one
// read are told by the read's identity (the reader's stamp, or a read
// number), never by how close in time they came.
//
// A packet cannot arrive before it was sent, and the packets of one read
// were all sent by the time the read returned. So against the pace of the
// module, from the first read on,
//   lag_i     = (t_i - t_0) - (n_i - n_0) * P     (µs; the read's last packet)
//   deficit_i = lag_i / P = rate * (t_i - t_0) - (n_i - n_0)   (packets)
// is never below what the module's clock and the packets lost allow, and
// reaches it at reads that came at once. What the stream shows:
//   - A late reader (a loaded machine, a USB-serial adapter that hands on
//     its buffer in bursts): a pause between reads, then a read of many
//     packets. The reads in between are missing, not the packets: the
//     deficit at the burst is back at its level. A pause, NOT a gap.
//   - Packets lost: every later read is short of them, so the deficit
//     steps up by their number, for good. A gap of N periods is a step of N.
//   - A rate slightly off the nominal tilts the deficit slowly; the lower
//     envelope's slope is the module's own rate.
//   - Stamp jitter lifts single reads above the envelope; the lowest
//     deficit over a few seconds stays where it was.
// The settled lag of read i is the lowest lag from it on (the lower
// envelope from the right): it rises only where packets went missing, by
// the time they took.
//
// The tools' figures
// ------------------
//   - tq-link's "max gap" and "largest data gap" (LinkCounts::
//     LongestReadPauseUs): LongestPauseUs(), the longest time between two
//     reads that brought data. It tells how promptly the line was read;
//     on a loaded machine it grows with no packet lost. It is not a gap.
//   - tq-check's gaps: FindDeficitSteps(), places where the lowest deficit
//     over the next seconds stands at least a packet (less a quarter)
//     above the lowest over the seconds before. Its rate: EnvelopeRate(),
//     the slope of the lower envelope, pooled over recordings, with the
//     packets of the gaps counted in (CountingIn()).
//   - tq-convert's gap notes: the settled lag of each sample, computed in
//     one pass with bounded memory by SettledLagPass against the module's
//     own rate (EnvelopeFit::MedianRate over the same stamps; a
//     recording's samples carry millisecond stamps and no read identity:
//     samples stamped alike are taken as one read), and a gap where the
//     settled lag rises by more than 1.5 periods and more than the stamps'
//     own jitter.
// On an idle machine reads come every few milliseconds, pauses are short
// and every figure agrees. On a loaded one the pauses grow while the
// deficit and the settled lag stay where they were: only lost packets make
// gaps.

#include <QtGlobal>

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <vector>

// Packets per second from the first packet's stamp to the last's: (packets
// - 1) / time; 0 with fewer than two packets or no time between them.
double MeanPacketRate(std::int64_t packets, qint64 firstUs, qint64 lastUs);

// One read that brought data packets.
struct StampedRead {
    qint64 Us = 0;            // when it came off the line, µs
    std::int64_t Count = 0;   // data packets received up to and including it
    std::int64_t ReadId = 0;  // the reader's identity of the read
};

class StampedStream {
public:
    // rate: the expected data packets per second (0 while not known).
    // keepReads: false keeps only the running figures (constant memory),
    // for a stream of any length; Reads() then stays empty.
    explicit StampedStream(double rate = 0, bool keepReads = true);

    // A piece of a read at stamp us that brought `packets` data packets.
    // A piece with the read identity of the read before it adds its
    // packets to that read. Pieces without data packets change nothing.
    void Add(qint64 us, std::int64_t packets, std::int64_t readId);
    // The same with the data packets received so far (the stream's total
    // after this piece) instead of the piece's own.
    void AddTotal(qint64 us, std::int64_t total, std::int64_t readId);
    // The next piece begins a read of its own whatever its identity (the
    // counts after it belong to something else, e.g. a new configuration).
    void EndRead() { joinable_ = false; }

    double Rate() const { return rate_; }
    void SetRate(double rate) { rate_ = rate; }
    // The expected time between packets, µs; 0 without a rate.
    double PeriodUs() const { return rate_ > 0 ? 1e6 / rate_ : 0.0; }

    // --- Running figures (kept with or without the reads) ---
    // Data packets since the stream began (a slice: since the read before
    // its first).
    std::int64_t Packets() const { return total_ - base_; }
    std::int64_t ReadCount() const { return reads_; }
    qint64 FirstUs() const { return firstUs_; }  // -1: no read yet
    qint64 LastUs() const { return lastUs_; }    // -1: no read yet
    // The longest time between two reads that brought data, and the stamp
    // of the read that ended it (-1: fewer than two reads).
    qint64 LongestPauseUs() const { return longestPauseUs_; }
    qint64 LongestPauseEndUs() const { return longestPauseEndUs_; }
    // Data packets per second from the first read to the last, the first
    // read's last packet to the last read's: (Packets() - 1) / time. 0 with
    // fewer than two packets or no time between them.
    double MeanRate() const { return MeanPacketRate(Packets(), firstUs_, lastUs_); }

    // --- Over the reads kept ---
    const std::vector<StampedRead>& Reads() const { return kept_; }
    bool Empty() const { return kept_.empty(); }
    // Lag of read i against the expected pace from the first read, µs.
    double LagUs(std::size_t i) const;
    // Deficit of read i against `rate` from the first read, packets.
    double Deficit(std::size_t i, double rate) const;
    std::vector<double> Deficits(double rate) const;
    // The lowest lag from each read on: the settled lag, µs.
    std::vector<double> SettledLagUs() const;
    // The time since the read before, µs (0 for the first).
    std::vector<qint64> PausesUs() const;

    // The reads with fromUs <= Us < toUs, same rate and counts.
    StampedStream Slice(qint64 fromUs, qint64 toUs = std::numeric_limits<qint64>::max()) const;
    // A copy in which the packets of each step (its Us, its Packets) are
    // counted as received from that step on, as if they had not been lost.
    template <class Steps>
    StampedStream CountingIn(const Steps& steps) const
    {
        std::vector<std::pair<qint64, std::int64_t>> s;
        for (const auto& step : steps)
            s.push_back({step.Us, step.Packets});
        return CountingInSteps(s);
    }
    StampedStream CountingInSteps(const std::vector<std::pair<qint64, std::int64_t>>& steps) const;

private:
    void NewRead(qint64 us, std::int64_t total, std::int64_t readId);

    double rate_ = 0;
    bool keep_ = true;
    bool joinable_ = false;
    std::int64_t lastId_ = 0;
    std::int64_t total_ = 0;  // the count at the last read
    std::int64_t base_ = 0;   // the count before the first read
    std::int64_t reads_ = 0;
    qint64 firstUs_ = -1, lastUs_ = -1;
    qint64 longestPauseUs_ = 0, longestPauseEndUs_ = -1;
    std::vector<StampedRead> kept_;
};

// --- Steps of the deficit: packets lost -------------------------------------

struct DeficitStep {
    qint64 Us = 0;             // stamp of the first read after the step
    std::size_t Read = 0;      // its index in the stream's reads
    std::int64_t Packets = 0;  // packets missing: the step, rounded
    double Size = 0;           // the step, packets (steps merged: their sum)
    // False where the reads after the step are too few, too short or too
    // late (after untilUs) to tell a loss from a late sender.
    bool Known = true;
};

struct DeficitStepOptions {
    // Steps of at least this many packets, less a quarter (the lowest
    // deficits are those of the promptest reads, a tenth or two apart).
    double MinPackets = 1;
    // The lowest deficit is compared over this long on either side.
    qint64 CompareUs = 3000000;
    // A sender late by less than this has caught up; a step counts as
    // known with 1.5 times this, its packets and LateReads reads after it.
    qint64 LateUs = 1000000;
    std::size_t LateReads = 20;
    // Steps from untilUs - LateUs on are not known.
    qint64 UntilUs = std::numeric_limits<qint64>::max();
    // A step this close after another, plus the time its own packets
    // took, is one gap with it, placed at the later: the last read before
    // a loss may come most of a period after its last packet (an adapter
    // that hands on its buffer every 16 ms), which lifts it that much above
    // the lowest deficit before, and the loss shows at the next reads.
    qint64 MergeWithinUs = 100000;
};

// The deficit's steps over the stream's reads: where the lowest deficit
// over the next CompareUs stands at least MinPackets - 0.25 above the
// lowest over the CompareUs before. Each step found is counted in before
// the reads after it are compared. The deficit is first taken against the
// nominal rate (Rate()) when the module keeps within 1 % of it (the upper
// quartile of its rates over half seconds, which a loss only lowers), else
// against EnvelopeRate over the whole stream. Then the module's own rate
// is measured over seconds and the stretches between
// the steps, each its own offset, so a loss tilts little of it; when it
// differs from the first by enough to tilt the deficit over CompareUs by a
// quarter of a packet (a module 0.5 % off), the steps are found again
// against it. Nothing with fewer than LateReads reads or without a rate.
std::vector<DeficitStep> FindDeficitSteps(const StampedStream& stream, const DeficitStepOptions& options = {});

// The slope of the lowest line over the reads of every stream (one slope,
// each stream its own offset) with the least area between line and reads,
// packets per second, searched within 20 % of nominal. A late reader, a
// burst or a slow read only puts reads further below the line and does
// not tilt it.
double EnvelopeRate(const std::vector<const StampedStream*>& streams, double nominal);

// --- The envelope's rate in bounded memory -----------------------------------

// The envelope's slope over points given one by one in time order (each
// packet's or each read's stamp and count), holding per piece only sums
// and the points of its upper hull (a few dozen for a steady stream), so a
// recording of any length can be measured before its settled lags are
// taken. With pieceUs a new piece begins every pieceUs; Cut() begins one
// at once.
class EnvelopeFit {
public:
    explicit EnvelopeFit(std::int64_t pieceUs = 0);
    void Add(std::int64_t us, std::int64_t count);
    void Cut() { cut_ = true; }
    // The slope of the lowest line over every piece, each its own offset
    // (EnvelopeRate of the pieces); searched within 20 % of nominal, which
    // it is with fewer than two points. A loss inside a piece tilts it:
    // one piece over a whole stream with packets lost comes out slow by
    // just what makes the loss vanish from the settled lag.
    double Rate(double nominal) const;
    // The median of the pieces' own slopes (pieces over half of pieceUs
    // long): a piece with a loss is one outlier. Rate() without pieces.
    // *pieces: how many pieces it is the median of (0: Rate()).
    double MedianRate(double nominal, std::size_t* pieces = nullptr) const;
    std::int64_t Points() const { return points_; }

private:
    struct Point {
        double t, n;
    };
    struct Piece {
        std::int64_t points = 0;
        double sumT = 0, sumN = 0;
        double fromT = 0;
        std::vector<Point> hull;  // upper hull, in time order
        double Top(double r) const;
    };
    static double SlopeOf(const std::vector<const Piece*>& pieces, double nominal);

    std::int64_t pieceUs_;
    bool cut_ = false;
    std::int64_t points_ = 0;
    std::int64_t firstUs_ = 0, firstCount_ = 0;
    std::vector<Piece> pieces_;
};

// --- Settled lag in one pass, for streams too long to hold -------------------

// Each packet's lag and settled lag from packet stamps given in packet
// order, handed on in packet order once known. The settled lag looks ahead
// to the stretch's end, so the rate must be the module's own, measured so
// that no loss tilts it (EnvelopeFit::MedianRate over pieces of seconds):
// against a nominal rate the module outruns by 60 ppm, 300 packets a
// second drift 10 ms in three minutes, and a gap of three packets before
// that no longer lifts the settled lag. A stamp earlier than the
// one before by more than 1.5 periods (the clock was set back) starts a new
// stretch: the settled lag looks no further than its stretch's end, nor
// more than `lookahead` packets ahead (0: no such bound; memory then grows
// with the longest stretch).
class SettledLagPass {
public:
    struct Packet {
        std::int64_t Index = 0;  // from 0, over all stretches
        std::int64_t Us = 0;     // its stamp
        double LagUs = 0;        // Us - Index * period
        double SettledUs = 0;    // the lowest LagUs from it to the look-ahead's or the stretch's end
        bool First = false;      // the first of its stretch
        bool Last = false;       // the last of its stretch
    };
    SettledLagPass(double rate, std::int64_t lookahead, std::function<void(const Packet&)> out);
    void Add(std::int64_t us);
    // Hands on the packets still held; call once after the last.
    void Finish();

private:
    void Release(bool last);
    void Flush();

    double period_;
    std::int64_t lookahead_;
    std::function<void(const Packet&)> out_;
    std::int64_t index_ = 0;
    std::int64_t prev_ = 0;
    struct Pending {
        std::int64_t index, us;
        double lag;
        bool first;
    };
    std::deque<Pending> pending_;  // packets whose settled lag is not known yet
    std::deque<std::pair<std::int64_t, double>> lows_;  // ascending lags of the look-ahead, by index
};
