// The stamped packet stream: reads and their pieces, lags and settled lags,
// pauses, the deficit's steps and the envelope's rate, on streams made the
// way a module and a reader make them (bursts, a late reader, lost packets,
// a rate off nominal, jittered stamps).

#include "StampedStream.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

// A module sending at rate * (1 + offPct / 100) packets per second, some of
// them lost, read by a reader that looks every readEveryUs (and not at all
// for pauseUs from pauseAtUs), stamps each read up to jitterUs late and
// hands it on in `pieces` pieces.
struct Scenario {
    // The sender's nominal packets per second, which Make also hands to the stream as its rate;
    // offPct moves the actual sending away from it, so 300 with offPct -0.5 sends 298.5.
    double rate = 100;
    double offPct = 0;
    double seconds = 12;
    qint64 readEveryUs = 1000;
    qint64 jitterUs = 0;
    // A negative pauseAtUs means no pause. The reader's pause loses nothing: the packets sent
    // meanwhile arrive together in the next read.
    qint64 pauseAtUs = -1, pauseUs = 0;
    // A negative lossAtS means no loss. Otherwise lossPackets packets in a row are dropped, from
    // the one sent at about that second on.
    double lossAtS = -1;
    int lossPackets = 0;
    // With more than one piece, a read is handed over in several Add calls under one identity and
    // stamp.
    int pieces = 1;
};

// Plays the scenario on a clock that advances in steps of readEveryUs. Packets are numbered as
// sent, so a lost one leaves its time slot empty and those after it keep their sending times.
// Without keepReads the same calls go to a stream that holds no reads, which lets a test compare
// the two.
StampedStream Make(const Scenario& s, bool keepReads = true)
{
    StampedStream stream(s.rate, keepReads);
    // A fixed seed gives the same stamps on each call, so two streams made from one scenario
    // differ in nothing but keepReads.
    std::mt19937 random(7);
    std::uniform_int_distribution<qint64> jitter(0, s.jitterUs);
    const double sentRate = s.rate * (1 + s.offPct / 100);
    // The first lost packet's number, at the actual rate: a loss at 6 s from a module sending
    // 298.5 per second begins at packet 1791. The value -1 switches the loss off in the test
    // below.
    const auto lostFrom = s.lossAtS < 0 ? std::int64_t(-1) : std::int64_t(std::floor(s.lossAtS * sentRate));
    const auto endUs = qint64(s.seconds * 1e6);
    std::int64_t sent = 0;  // packets sent so far, lost ones included
    std::int64_t received = 0;
    std::int64_t readId = 0;
    for (qint64 at = 0; at < endUs; at += s.readEveryUs) {
        // Skipping leaves `sent` where it was, so the first read after the pause picks up the
        // whole backlog. At 150 per second a pause of 400 ms holds back about 60 packets.
        if (s.pauseAtUs >= 0 && at >= s.pauseAtUs && at < s.pauseAtUs + s.pauseUs)
            continue;
        // Packet k leaves at k / sentRate: all those sent by now are in.
        const auto nowSent = std::int64_t(std::floor(double(at) / 1e6 * sentRate)) + 1;
        // Packets this read brings, the lost ones left out. A look that finds none makes no read,
        // takes no identity and draws no jitter.
        std::int64_t fresh = 0;
        for (std::int64_t k = sent; k < nowSent; ++k)
            if (lostFrom < 0 || k < lostFrom || k >= lostFrom + s.lossPackets)
                ++fresh;
        // Moves past the lost packets too. Were it to count received packets, those lost would
        // turn up in the next read.
        sent = nowSent;
        if (!fresh)
            continue;
        // Drawn once per read and outside the loop over pieces, since the pieces of a read share
        // its stamp.
        const qint64 stamp = at + jitter(random);
        ++readId;
        // The pieces of one read, all with its stamp; the first may be
        // one without a whole packet.
        for (int p = 0; p < s.pieces; ++p) {
            // The last piece takes the remainder, so the parts add up to fresh: 5 packets in 3
            // pieces go as 1, 1 and 3, and 2 packets as 0, 0 and 2.
            const std::int64_t part = p + 1 < s.pieces ? fresh / s.pieces : fresh - fresh / s.pieces * (s.pieces - 1);
            stream.Add(stamp, part, readId);
        }
        received += fresh;
    }
    // Checked in builds with assertions on: packets split into pieces, or lost, must not upset the
    // stream's own count.
    Q_ASSERT(stream.Packets() == received);
    return stream;
}

// QString::number writes a double with six significant digits, so 0.4 and 40000 come out as the
// tables spell them, but a million would read 1e+06. Expected lags in the tables have to stay
// below that.
QString Join(const std::vector<double>& v)
{
    QStringList s;
    for (double x : v)
        s << QString::number(x);
    return s.join(u' ');
}

QString Join(const std::vector<qint64>& v)
{
    QStringList s;
    for (qint64 x : v)
        s << QString::number(x);
    return s.join(u' ');
}

}  // namespace

// Lets a Scenario travel through addColumn and QFETCH as a QVariant. The macro specialises a Qt
// template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Scenario)

class TestStampedStream : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds the slots by name: a slot ending in _data fills the table for its namesake,
    // which then runs once per row.
    void lags_data();
    void lags();
    void piecesOfOneRead_data();
    void piecesOfOneRead();
    void runningFiguresWithoutReads();
    void steps_data();
    void steps();
    void countingInRemovesTheSteps();
    void sliceKeepsItsReads();
    void settledLagPass_data();
    void settledLagPass();
    void envelopeFitInBoundedMemory_data();
    void envelopeFitInBoundedMemory();
    void settledLagOfAFastModule_data();
    void settledLagOfAFastModule();
};

// Reads "us:packets" at 100 per second (a period of 10 ms).
void TestStampedStream::lags_data()
{
    // The expected columns hold one figure per read. Lag, settled lag and pauses are in
    // microseconds, the deficit in packets.
    QTest::addColumn<QString>("reads");
    QTest::addColumn<QString>("lag");
    QTest::addColumn<QString>("settled");
    QTest::addColumn<QString>("deficit");
    QTest::addColumn<QString>("pauses");
    QTest::newRow("on pace") << "0:1 10000:1 20000:1"
                             << "0 0 0" << "0 0 0" << "0 0 0" << "0 10000 10000";
    // Packets 1 to 4 come at 40000. The fourth after the first is due at 4 * 10000, just then, so
    // the lag is 0 although the read ends a pause of 40000.
    QTest::newRow("a late read brings what it missed: a pause, no lag")
        << "0:1 40000:4 50000:1" << "0 0 0" << "0 0 0" << "0 0 0" << "0 40000 10000";
    // The third packet received is due at 20000 and comes at 30000. Nothing later makes up for it,
    // so the settled lag rises with the lag, and the deficit is 10000 / 10000 = 1 packet.
    QTest::newRow("a packet lost: the lag rises for good")
        << "0:1 10000:1 30000:1 40000:1" << "0 0 10000 10000" << "0 0 10000 10000" << "0 0 1 1"
        << "0 10000 20000 10000";
    // The packet due at 10000 is stamped 14000, a lag of 4000 or 0.4 packets. The next one is back
    // at 0, and the settled lag takes the lowest lag still to come.
    QTest::newRow("a single late stamp: the settled lag stays")
        << "0:1 14000:1 20000:1" << "0 4000 0" << "0 0 0" << "0 0.4 0" << "0 14000 6000";
    // Lags count from the last packet of the first read: at 30000 three more have come, due at 3 *
    // 10000. Counted from the first packet of the burst, the lag would be negative.
    QTest::newRow("bursts of three from the adapter")
        << "0:3 30000:3 60000:3" << "0 0 0" << "0 0 0" << "0 0 0" << "0 30000 30000";
    // The read at 50000 brings the count to three after the first, due at 30000, so the lag is
    // 20000: two packets are missing even though the read itself holds two.
    QTest::newRow("a burst that holds packets sent before a loss")
        << "0:1 10000:1 50000:2 60000:1" << "0 0 20000 20000" << "0 0 20000 20000" << "0 0 2 2"
        << "0 10000 40000 10000";
}

void TestStampedStream::lags()
{
    QFETCH(QString, reads);
    QFETCH(QString, lag);
    QFETCH(QString, settled);
    QFETCH(QString, deficit);
    QFETCH(QString, pauses);
    StampedStream s(100);
    std::int64_t id = 0;
    for (const QString& r : reads.split(u' ')) {
        const QStringList f = r.split(u':');
        // A new identity for each entry keeps the entries apart as reads of their own.
        s.Add(f[0].toLongLong(), f[1].toLongLong(), ++id);
    }
    std::vector<double> lags;
    for (std::size_t i = 0; i < s.Reads().size(); ++i)
        lags.push_back(s.LagUs(i));
    QCOMPARE(Join(lags), lag);
    QCOMPARE(Join(s.SettledLagUs()), settled);
    // The lag put in packets at the rate given, 100 per second here, and not the settled lag: the
    // single late stamp still shows as 0.4.
    QCOMPARE(Join(s.Deficits(100)), deficit);
    QCOMPARE(Join(s.PausesUs()), pauses);
}

// Pieces "us:packets:id", "|" for EndRead; the reads that result "us:count".
void TestStampedStream::piecesOfOneRead_data()
{
    // The result column's count is the running total after the read, not the read's own packets:
    // reads of 2 and 1 packets give 2 and 3.
    QTest::addColumn<QString>("pieces");
    QTest::addColumn<QString>("reads");
    QTest::addColumn<qint64>("longestPause");
    QTest::newRow("one read in three pieces") << "1000:2:7 1000:3:7 1000:1:7" << "1000:6" << qint64(0);
    // Neither the empty tail of read 1 nor the empty read 2 leaves a trace. The pause therefore
    // runs from 1000 to 9000, and the stamp 5000 does not split it.
    QTest::newRow("a piece without a packet is no read")
        << "1000:2:1 1000:0:1 5000:0:2 9000:1:3" << "1000:2 9000:3" << qint64(8000);
    QTest::newRow("reads told by their identity, not their time")
        << "1000:1:1 1000:1:2 1300:1:3" << "1000:1 1000:2 1300:3" << qint64(300);
    // Identity is compared with the read before, not with older ones. The last stamp lies 1000
    // before its predecessor's, and that negative step does not count towards the longest pause.
    QTest::newRow("pieces of one read with another between are two reads")
        << "1000:1:1 2000:1:2 1000:1:1" << "1000:1 2000:2 1000:3" << qint64(1000);
    // EndRead closes the open read, so a piece with the same identity and stamp begins a new one.
    QTest::newRow("a read ended by hand") << "1000:1:1 | 1000:1:1" << "1000:1 1000:2" << qint64(0);
}

// Feeds the same pieces to two streams, one by packets per piece and one by running total, and
// expects equal reads and pauses from both.
void TestStampedStream::piecesOfOneRead()
{
    QFETCH(QString, pieces);
    QFETCH(QString, reads);
    QFETCH(qint64, longestPause);
    StampedStream byCount(50), byTotal(50);
    std::int64_t total = 0;
    for (const QString& p : pieces.split(u' ')) {
        if (p == u"|") {
            byCount.EndRead();
            byTotal.EndRead();
            continue;
        }
        const QStringList f = p.split(u':');
        byCount.Add(f[0].toLongLong(), f[1].toLongLong(), f[2].toLongLong());
        // AddTotal wants the packets received so far, so a piece without a packet hands over an
        // unchanged total.
        total += f[1].toLongLong();
        byTotal.AddTotal(f[0].toLongLong(), total, f[2].toLongLong());
    }
    for (const StampedStream* s : {&byCount, &byTotal}) {
        QStringList got;
        for (const StampedRead& r : s->Reads())
            got << QStringLiteral("%1:%2").arg(r.Us).arg(r.Count);
        QCOMPARE(got.join(u' '), reads);
        QCOMPARE(s->LongestPauseUs(), longestPause);
        QCOMPARE(s->ReadCount(), std::int64_t(s->Reads().size()));
    }
}

// The stream without reads has to give its figures from what it kept while running. The stream
// with reads supplies the same figures the long way, from its list.
void TestStampedStream::runningFiguresWithoutReads()
{
    Scenario sc;
    sc.rate = 300;
    sc.readEveryUs = 16000;
    sc.pauseAtUs = 4000000;
    sc.pauseUs = 250000;
    sc.pieces = 4;
    const StampedStream kept = Make(sc, true);
    const StampedStream bare = Make(sc, false);
    QVERIFY(bare.Reads().empty());
    QCOMPARE(bare.Packets(), kept.Packets());
    QCOMPARE(bare.ReadCount(), std::int64_t(kept.Reads().size()));
    QCOMPARE(bare.FirstUs(), kept.Reads().front().Us);
    QCOMPARE(bare.LastUs(), kept.Reads().back().Us);
    const auto pauses = kept.PausesUs();
    const auto longest = std::max_element(pauses.begin(), pauses.end());
    QCOMPARE(bare.LongestPauseUs(), *longest);
    // Pause i ends at read i, the first read's being 0, so the position of the longest pause is
    // also the index of the read that ended it.
    QCOMPARE(bare.LongestPauseEndUs(), kept.Reads()[std::size_t(longest - pauses.begin())].Us);
    // Reads fall on multiples of 16 ms, so the skipped time is widened to the reads around it:
    // from 3.984 s to 4.256 s, a pause of 272 ms.
    QVERIFY(bare.LongestPauseUs() >= sc.pauseUs);
    // The pause is the reader's, the rate the module's.
    QVERIFY(std::abs(bare.MeanRate() - 300) < 300 * 0.002);
}

void TestStampedStream::steps_data()
{
    QTest::addColumn<Scenario>("scenario");
    QTest::addColumn<int>("gaps");        // steps known
    QTest::addColumn<int>("missing");     // their packets
    QTest::addColumn<int>("doubtful");    // steps not known
    QTest::addColumn<double>("lossAtS");  // where the one gap is (-1: none)

    // One Scenario is changed from row to row, and a field keeps its value until `s = {}` resets
    // it. Moving or removing a row can therefore change those after it.
    Scenario s;
    QTest::newRow("prompt reader, 100/s") << s << 0 << 0 << 0 << -1.0;
    s = {};
    s.rate = 300;
    s.readEveryUs = 16000;
    s.pieces = 3;
    QTest::newRow("USB-serial bursts, 300/s, reads in pieces") << s << 0 << 0 << 0 << -1.0;
    s.lossAtS = 6;
    s.lossPackets = 5;
    QTest::newRow("USB-serial bursts, 5 packets lost") << s << 1 << 5 << 0 << 6.0;
    s = {};
    s.rate = 150;
    s.pauseAtUs = 5000000;
    s.pauseUs = 400000;
    QTest::newRow("late reader: 400 ms without a read, nothing lost") << s << 0 << 0 << 0 << -1.0;
    // The pause at 5 s and the absent loss carry over from the row before; the rate, the length of
    // the pause and the read interval change.
    s.rate = 50;
    s.pauseUs = 900000;
    s.readEveryUs = 20000;
    QTest::newRow("late reader, 900 ms, 50/s") << s << 0 << 0 << 0 << -1.0;
    s.lossAtS = 8;
    s.lossPackets = 1;
    QTest::newRow("late reader, then a single packet lost") << s << 1 << 1 << 0 << 8.0;
    s = {};
    s.rate = 300;
    s.lossAtS = 4;
    s.lossPackets = 3;
    QTest::newRow("3 packets lost, 300/s") << s << 1 << 3 << 0 << 4.0;
    // Forty packets at 300 per second are 133 ms of silence, some 26 looks of the reader in a row
    // without a packet. They must come out as one step of 40, not as several.
    s.lossPackets = 40;
    s.readEveryUs = 5000;
    QTest::newRow("40 packets lost, reads every 5 ms") << s << 1 << 40 << 0 << 4.0;
    s = {};
    s.rate = 50;
    s.lossAtS = 7;
    s.lossPackets = 1;
    QTest::newRow("1 packet lost, 50/s") << s << 1 << 1 << 0 << 7.0;
    s = {};
    s.rate = 300;
    // Over 12 s, 0.5 % of 300 per second adds up to 18 packets. That slow drift must not be taken
    // for a step.
    s.offPct = 0.5;
    QTest::newRow("rate 0.5 % fast") << s << 0 << 0 << 0 << -1.0;
    s.offPct = -0.5;
    QTest::newRow("rate 0.5 % slow") << s << 0 << 0 << 0 << -1.0;
    s.lossAtS = 6;
    s.lossPackets = 4;
    QTest::newRow("rate 0.5 % slow, 4 packets lost") << s << 1 << 4 << 0 << 6.0;
    s = {};
    s.rate = 100;
    s.offPct = 0.5;
    s.readEveryUs = 16000;
    s.lossAtS = 5;
    s.lossPackets = 2;
    QTest::newRow("rate 0.5 % fast, bursts, 2 packets lost") << s << 1 << 2 << 0 << 5.0;
    s = {};
    s.rate = 150;
    // The drift alone puts the module 27 packets behind nominal by the end, nine times the loss to
    // be found.
    s.offPct = -1.5;
    s.lossAtS = 6;
    s.lossPackets = 3;
    QTest::newRow("rate 1.5 % slow, 3 packets lost") << s << 1 << 3 << 0 << 6.0;
    s.offPct = 2;
    s.readEveryUs = 16000;
    QTest::newRow("rate 2 % fast, bursts, 3 packets lost") << s << 1 << 3 << 0 << 6.0;
    s = {};
    s.rate = 150;
    s.readEveryUs = 8000;
    // The millisecond beyond 12 s lets in one more read, at exactly 12 s, because the loop in Make
    // stops before the end time.
    s.seconds = 12.001;
    s.lossAtS = 5;
    s.lossPackets = 6;
    QTest::newRow("the read before the loss late by 0.8 periods: still one gap") << s << 1 << 6 << 0 << 5.0;
    s = {};
    s.rate = 300;
    s.jitterUs = 2000;
    QTest::newRow("stamps up to 2 ms late") << s << 0 << 0 << 0 << -1.0;
    s.lossAtS = 3;
    s.lossPackets = 2;
    QTest::newRow("stamps up to 2 ms late, 2 packets lost") << s << 1 << 2 << 0 << 3.0;
    s = {};
    s.rate = 100;
    // Half a second of stream follows the loss. The step must be reported, but as not known, so it
    // adds nothing to the gaps or their packets and the column for its place stays at -1.
    s.lossAtS = 11.5;
    s.lossPackets = 3;
    QTest::newRow("a loss in the last second cannot be told from a late sender") << s << 0 << 0 << 1 << -1.0;
}

// Known steps are checked for number, place and total packets, doubtful ones for their number
// alone. The steps are then counted back in, and the slope must give the module's own rate.
void TestStampedStream::steps()
{
    QFETCH(Scenario, scenario);
    QFETCH(int, gaps);
    QFETCH(int, missing);
    QFETCH(int, doubtful);
    QFETCH(double, lossAtS);
    const StampedStream stream = Make(scenario);
    const auto steps = FindDeficitSteps(stream);
    int known = 0, unknown = 0;
    std::int64_t lost = 0;
    for (const DeficitStep& d : steps) {
        if (!d.Known) {
            ++unknown;
            continue;
        }
        ++known;
        lost += d.Packets;
        // A step names its read by index and by stamp, and the two must agree.
        QCOMPARE(stream.Reads()[d.Read].Us, d.Us);
        // At the first read after the loss: within the packets lost, a
        // read and the jitter.
        const double at = double(d.Us) / 1e6;
        // For 40 packets lost at 4 s with reads every 5 ms: 4 + 0.133 + 0.005 + 0.02, so the step
        // may lie at 4.158 s at the latest. The last 20 ms are slack.
        const double latest = lossAtS + scenario.lossPackets / scenario.rate
            + double(scenario.readEveryUs + scenario.jitterUs) / 1e6 + 0.02;
        QVERIFY2(at >= lossAtS && at <= latest,
                 qPrintable(QStringLiteral("step at %1 s").arg(at)));
    }
    QCOMPARE(known, gaps);
    // The sum is compared, not each step: with one gap in a row that is the size of the gap.
    QCOMPARE(lost, std::int64_t(missing));
    QCOMPARE(unknown, doubtful);

    // The pause the reader took is the longest, and it is no gap.
    if (scenario.pauseUs)
        QVERIFY(stream.LongestPauseUs() >= scenario.pauseUs);

    // The envelope's slope is the module's own rate, the lost packets
    // counted in.
    const StampedStream counted = stream.CountingIn(steps);
    const double own = scenario.rate * (1 + scenario.offPct / 100);
    // Compared with the actual rate, not the nominal one passed in. The margin is tight enough to
    // need the lost packets: 0.05 % of 300 per second is 0.15, while 5 packets out of 3600 are
    // 0.14 % of the stream.
    const double envelope = EnvelopeRate({&counted}, scenario.rate);
    QVERIFY2(std::abs(envelope - own) < own * 0.0005,
             qPrintable(QStringLiteral("envelope %1/s, module %2/s").arg(envelope).arg(own)));
}

void TestStampedStream::countingInRemovesTheSteps()
{
    Scenario sc;
    sc.rate = 150;
    sc.readEveryUs = 8000;
    sc.lossAtS = 5;
    sc.lossPackets = 6;
    const StampedStream stream = Make(sc);
    // Takes the vector by value, so dropping the steps that are not known leaves the caller's own
    // untouched.
    auto known = [](std::vector<DeficitStep> steps) {
        steps.erase(std::remove_if(steps.begin(), steps.end(), [](const DeficitStep& d) { return !d.Known; }),
                    steps.end());
        return steps;
    };
    const auto steps = known(FindDeficitSteps(stream));
    QCOMPARE(steps.size(), std::size_t(1));
    const StampedStream counted = stream.CountingIn(steps);
    QCOMPARE(counted.Packets(), stream.Packets() + 6);
    QVERIFY(known(FindDeficitSteps(counted)).empty());
    // Settled lag: one period per lost packet, from the loss on.
    const auto settled = counted.SettledLagUs();
    const auto before = stream.SettledLagUs();
    // Six periods at 150 per second are 40000 µs. Reads come 8000 µs apart, so either end may be
    // off by up to one interval, and 1 µs is left for rounding.
    QVERIFY(std::abs((before.back() - before.front()) - 6 * 1e6 / 150) < 8000 + 1);
    QVERIFY(std::abs(settled.back() - settled.front()) < 8000 + 1);
}

void TestStampedStream::sliceKeepsItsReads()
{
    Scenario sc;
    sc.rate = 100;
    sc.readEveryUs = 10000;
    const StampedStream stream = Make(sc);
    // The start belongs to the slice, the end does not: a read at 2 s is in, one at 4 s is out.
    const StampedStream part = stream.Slice(2000000, 4000000);
    QVERIFY(!part.Empty());
    for (const StampedRead& r : part.Reads())
        QVERIFY(r.Us >= 2000000 && r.Us < 4000000);
    std::size_t inside = 0;
    std::int64_t countBefore = 0, countLast = 0;
    qint64 longest = 0, lastUs = -1;
    for (const StampedRead& r : stream.Reads()) {
        // Ends up as the count at the last read before the slice. Counts are running totals, so
        // taking it away leaves the packets of the reads inside, the first read's included.
        if (r.Us < 2000000)
            countBefore = r.Count;
        else if (r.Us < 4000000) {
            ++inside;
            countLast = r.Count;
            // The -1 marks that no read inside has been seen yet, which keeps the pause across the
            // slice's edge out of the longest one.
            if (lastUs >= 0)
                longest = std::max(longest, r.Us - lastUs);
            lastUs = r.Us;
        }
    }
    QCOMPARE(part.Reads().size(), inside);
    QCOMPARE(part.Packets(), countLast - countBefore);
    // One packet of leeway for floating point: 0.29 * 100 comes out just below 29, so Make
    // delivers that packet with the next read, and an edge can shift by one.
    QVERIFY(std::abs(double(part.Packets()) - 200) <= 1);
    QCOMPARE(part.Rate(), 100.0);
    QCOMPARE(part.LongestPauseUs(), longest);
    // Lags count from the slice's first read.
    QCOMPARE(part.LagUs(0), 0.0);
}

// Stamps (µs) of packets at 1000 per second (a period of 1000 µs); the
// settled lag of each must be the lowest lag from it to its stretch's end
// or lookahead packets on, whichever comes first.
void TestStampedStream::settledLagPass_data()
{
    QTest::addColumn<QVector<qint64>>("stamps");
    // 0 sets no limit, so the search runs to the end of the stretch.
    QTest::addColumn<int>("lookahead");
    QTest::addColumn<QString>("firsts");  // packets that begin a stretch

    // Packet 2 is due at 2000 and stamped 5000, a lag of 3000; those after it lag 2000, 1000 and
    // 0. Its settled lag is thus 2000 looking 1 ahead, 1000 looking 2 ahead and 0 to the end.
    const QVector<qint64> bursty{0, 1000, 5000, 5000, 5000, 5000, 6000, 9000, 9000, 9000, 10000, 11000};
    QTest::newRow("bursts, to the end") << bursty << 0 << "0";
    QTest::newRow("bursts, looking 2 ahead") << bursty << 2 << "0";
    QTest::newRow("bursts, looking 1 ahead") << bursty << 1 << "0";
    // From packet 3 on the lags are 3000, 3000, 3000, 2500 and 2000. Looking 3 ahead packet 3
    // settles at 2500, to the end at 2000.
    const QVector<qint64> lost{0, 1000, 2000, 6000, 7000, 8000, 8500, 9000};
    QTest::newRow("packets lost") << lost << 0 << "0";
    QTest::newRow("packets lost, looking 3 ahead") << lost << 3 << "0";
    // The steps from 3000 to 1000 and from 4000 to 2400 go back by more than 1500, so packets 4
    // and 8 begin stretches. Lags before them must not be lowered by those after.
    const QVector<qint64> back{0, 1000, 2000, 3000, 1000, 2000, 3000, 4000, 2400, 3000};
    QTest::newRow("the clock set back twice") << back << 0 << "0 4 8";
    QTest::newRow("the clock set back, looking 2 ahead") << back << 2 << "0 4 8";
    const QVector<qint64> small{0, 1000, 2000, 1600, 4000};
    QTest::newRow("a step back within 1.5 periods is jitter") << small << 0 << "0";
    std::mt19937 random(3);
    std::uniform_int_distribution<qint64> late(0, 2400);  // never back by 1.5 periods
    QVector<qint64> jittered;
    // From packet 300 on the stamps are 7000 later, as if seven packets had been lost. Neighbours
    // can step back by at most 2400 - 1000 = 1400.
    for (int k = 0; k < 500; ++k)
        jittered << k * 1000 + late(random) + (k >= 300 ? 7000 : 0);
    QTest::newRow("jitter and a loss, looking 50 ahead") << jittered << 50 << "0";
    QTest::newRow("jitter and a loss, to the end") << jittered << 0 << "0";
}

// Checks the pass against a plain search over the later packets, and its stretches against both
// the table and the test's own split.
void TestStampedStream::settledLagPass()
{
    QFETCH(QVector<qint64>, stamps);
    QFETCH(int, lookahead);
    QFETCH(QString, firsts);
    std::vector<SettledLagPass::Packet> got;
    SettledLagPass pass(1000, lookahead, [&](const SettledLagPass::Packet& p) { got.push_back(p); });
    for (qint64 us : stamps)
        pass.Add(us);
    // Ends the last stretch. With no limit on the lookahead, a packet's lowest lag is not certain
    // before that, so the results are complete only after this call.
    pass.Finish();
    QCOMPARE(got.size(), std::size_t(stamps.size()));

    QStringList starts;
    std::vector<int> stretchOf;
    int stretch = -1;
    for (int i = 0; i < stamps.size(); ++i) {
        if (i == 0 || stamps[i] - stamps[i - 1] < -1500) {
            ++stretch;
            starts << QString::number(i);
        }
        stretchOf.push_back(stretch);
    }
    QStringList gotFirsts;
    for (int i = 0; i < stamps.size(); ++i) {
        const SettledLagPass::Packet& p = got[std::size_t(i)];
        QCOMPARE(p.Index, std::int64_t(i));
        QCOMPARE(p.Us, std::int64_t(stamps[i]));
        // The stamp less the packet's index times the period, with neither the first stamp taken
        // off nor the index restarted when a new stretch begins.
        QCOMPARE(p.LagUs, double(stamps[i] - i * 1000));
        double low = p.LagUs;
        // Packet i + lookahead still counts, and the stretch's end cuts the search short.
        for (int j = i; j < stamps.size() && stretchOf[std::size_t(j)] == stretchOf[std::size_t(i)]
             && (lookahead == 0 || j <= i + lookahead);
             ++j)
            low = std::min(low, double(stamps[j] - j * 1000));
        QCOMPARE(p.SettledUs, low);
        if (p.First)
            gotFirsts << QString::number(i);
        const bool last = i + 1 == stamps.size() || stretchOf[std::size_t(i + 1)] != stretchOf[std::size_t(i)];
        QCOMPARE(p.Last, last);
    }
    QCOMPARE(gotFirsts.join(u' '), firsts);
    QCOMPARE(starts.join(u' '), firsts);
}

void TestStampedStream::envelopeFitInBoundedMemory_data()
{
    QTest::addColumn<Scenario>("scenario");
    Scenario s;
    s.rate = 300;
    s.seconds = 60;
    QTest::newRow("a minute at 300/s, prompt reads") << s;
    s.readEveryUs = 16000;
    s.offPct = 0.5;
    s.jitterUs = 1500;
    QTest::newRow("bursts, 0.5 % fast, jitter") << s;
    s = {};
    s.rate = 50;
    s.seconds = 30;
    s.offPct = -0.2;
    s.pauseAtUs = 10000000;
    s.pauseUs = 800000;
    s.lossAtS = 20;
    s.lossPackets = 2;
    QTest::newRow("50/s, slow, a late reader and a loss") << s;
}

// The fit is fed point by point, while EnvelopeRate works on the stream with its reads. A loss is
// not counted in here: both must be drawn off by it alike.
void TestStampedStream::envelopeFitInBoundedMemory()
{
    QFETCH(Scenario, scenario);
    const StampedStream stream = Make(scenario);
    EnvelopeFit fit;
    for (const StampedRead& r : stream.Reads())
        fit.Add(r.Us, r.Count);
    QCOMPARE(fit.Points(), std::int64_t(stream.Reads().size()));
    const double held = EnvelopeRate({&stream}, scenario.rate);
    // One part in ten million, 0.00003 at 300 per second, so the two ways have to agree almost to
    // the digit.
    QVERIFY2(std::abs(fit.Rate(scenario.rate) - held) < scenario.rate * 1e-7,
             qPrintable(QStringLiteral("%1 against %2").arg(fit.Rate(scenario.rate), 0, 'f', 6).arg(held, 0, 'f', 6)));
}

// A recording's samples, stamped to the millisecond, from a module that
// outruns its nominal 300 per second by ppm; three packets lost half way.
// The settled lag must rise by about their time at the loss.
void TestStampedStream::settledLagOfAFastModule_data()
{
    QTest::addColumn<double>("ppm");
    QTest::newRow("on time") << 0.0;
    QTest::newRow("60 ppm fast") << 60.0;
    QTest::newRow("100 ppm fast") << 100.0;
    QTest::newRow("0.5 % fast") << 5000.0;
    QTest::newRow("100 ppm slow") << -100.0;
}

void TestStampedStream::settledLagOfAFastModule()
{
    QFETCH(double, ppm);
    // 60 ppm on 300 per second is 300.018.
    const double sent = 300 * (1 + ppm * 1e-6);
    constexpr int Samples = 100000, LossAt = 50000, Lost = 3;
    std::vector<std::int64_t> stamps;
    // i counts packets received and k packets sent. At the loss k jumps by 3, so the stamps from
    // there on are about 10 ms later while the counts run on unbroken.
    for (std::int64_t i = 0, k = 0; i < Samples; ++i, ++k) {
        if (i == LossAt)
            k += Lost;
        // Taken in up to 0.7 ms after it was sent, stamped in milliseconds.
        stamps.push_back(std::int64_t(std::floor(double(k) / sent * 1000 + 0.7)) * 1000);
    }
    // `pieces` fits stretches of 10 s, and the stream lasts about 333 s. The loss falls into one
    // or two of the pieces, so their median rate is hardly moved by it.
    EnvelopeFit whole, pieces(10000000);
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        whole.Add(stamps[i], std::int64_t(i) + 1);
        pieces.Add(stamps[i], std::int64_t(i) + 1);
    }
    // Within what the stamps' millisecond leaves open over pieces of 10 s.
    const double rate = pieces.MedianRate(300);
    QVERIFY2(std::abs(rate / sent - 1) < 15e-6, qPrintable(QString::number(rate, 'f', 5)));

    // The settled lag against a rate, around the loss and its largest
    // rise elsewhere.
    struct Rise {
        double atLoss = 0, elsewhere = 0;
    };
    // Runs the pass over the stamps at the pace given, looking to the end. The pace matters: 3
    // packets in 100000 are 30 ppm, which over 333 s comes to the same 10 ms as the loss and can
    // hide it.
    auto rise = [&](double pace) {
        std::vector<double> settled;
        SettledLagPass pass(pace, 0, [&](const SettledLagPass::Packet& p) { settled.push_back(p.SettledUs); });
        for (std::int64_t us : stamps)
            pass.Add(us);
        pass.Finish();
        Rise r;
        // Measured from five packets before to five after, so that the rounding of a single stamp
        // beside the loss does not decide it. The loop below leaves the same packets out.
        r.atLoss = settled[LossAt + 5] - settled[LossAt - 5];
        for (std::size_t i = 1; i < settled.size(); ++i)
            if (i < LossAt - 5 || i > LossAt + 5)
                r.elsewhere = std::max(r.elsewhere, settled[i] - settled[i - 1]);
        return r;
    };
    // Three periods (10 ms), to within the stamps' millisecond; nowhere
    // else more than half a period.
    const Rise own = rise(rate);
    QVERIFY2(std::abs(own.atLoss - Lost * 1e6 / sent) <= 1500, qPrintable(QString::number(own.atLoss)));
    QVERIFY2(own.elsewhere < 1e6 / sent / 2, qPrintable(QString::number(own.elsewhere)));
    // The whole stream as one piece comes out slow by just the loss: it
    // vanishes.
    QVERIFY2(rise(whole.Rate(300)).atLoss < 1000, qPrintable(QString::number(rise(whole.Rate(300)).atLoss)));
}

// The tests need no application object. The .moc file has to be included because the Q_OBJECT
// class is defined in this source file.
QTEST_APPLESS_MAIN(TestStampedStream)
#include "tst_stampedstream.moc"
