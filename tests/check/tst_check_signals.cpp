// The signal measurements of the module check on made-up series whose
// answers are known: packet rate and gaps from chunk arrivals, the
// calibration rectangle, the lead relations and the mains ratio.

#include "PacketTiming.h"
#include "Recording.h"
#include "Signals.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace {

// What a reader of a sender of rate packets per second gets, reading every
// 17 ms: packets from dropAt (s) on lose drop of them; from stallAt the
// sender is stalled for stallS and then sends what was due at once. Each
// data packet carries its number in II (mod 200), stamped with its read.
RecordedStream Received(double rate, double seconds, double dropAt = -1, int drop = 0, double stallAt = -1,
                        double stallS = 0)
{
    std::vector<std::pair<double, int>> sent;  // time, number
    for (int k = 0; k / rate < seconds; ++k) {
        double t = k / rate;
        if (stallAt >= 0 && t >= stallAt && t < stallAt + stallS)
            t = stallAt + stallS;
        sent.push_back({t, k});
    }
    if (dropAt >= 0) {
        const auto first = std::find_if(sent.begin(), sent.end(), [dropAt](const auto& p) { return p.first >= dropAt; });
        sent.erase(first, first + drop);
    }
    RecordedStream stream;
    std::int64_t count = 0;
    std::size_t next = 0;
    for (double read = 0.017; read < seconds; read += 0.017) {
        const auto us = static_cast<std::int64_t>(read * 1e6);
        while (next < sent.size() && sent[next].first <= read) {
            DataSample d;
            d.Us = us;
            d.V[1] = static_cast<std::uint8_t>(sent[next].second % 200);
            stream.Data.push_back(d);
            ++next;
            ++count;
        }
        stream.Reads.AddTotal(us, count, us);
    }
    return stream;
}

// The chunk marks of that reader.
std::vector<ChunkMark> Marks(double rate, double seconds, double dropAt = -1, int drop = 0, double stallAt = -1,
                             double stallS = 0)
{
    const RecordedStream stream = Received(rate, seconds, dropAt, drop, stallAt, stallS);
    std::vector<ChunkMark> marks;
    for (const StampedRead& r : stream.Reads.Reads())
        marks.push_back({r.Us, r.Count});
    return marks;
}

std::vector<double> Square(double fs, double seconds, double low, double high, double periodS)
{
    std::vector<double> v;
    for (int i = 0; i < fs * seconds; ++i)
        v.push_back(std::fmod(i / fs + 0.3, periodS) < periodS / 2 ? high : low);
    return v;
}

// A calibration rectangle as a module sends it: 1 mV of amplitudeCounts
// (any real number; the samples are whole counts) on a baseline of
// 118.3, white noise of noise counts RMS, period 1 s begun on the high
// level 0.3 s before the first sample; after rectS s an ECG on the same
// baseline (a QRS of 1.2 mV every 0.8 s, a T wave).
std::vector<double> Calibration(double fs, double seconds, double amplitudeCounts, double noise, double rectS,
                                std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> n(0, 1);
    std::vector<double> v;
    for (int i = 0; i < fs * seconds; ++i) {
        const double t = i / fs;
        double mv = 0;
        if (t < rectS) {
            mv = std::fmod(t + 0.3, 1.0) < 0.5 ? 1.0 : 0.0;
        } else {
            const double b = std::fmod(t - rectS + 0.5, 0.8) - 0.4;  // 0 at each R
            mv = 1.2 * std::exp(-0.5 * b * b / (0.012 * 0.012)) + 0.3 * std::exp(-0.5 * (b - 0.25) * (b - 0.25) / (0.05 * 0.05));
        }
        v.push_back(std::round(118.3 + mv * amplitudeCounts + noise * n(rng)));
    }
    return v;
}

}  // namespace

class TestCheckSignals : public QObject {
    Q_OBJECT

private slots:
    void rateAndGaps_data();
    void rateAndGaps();
    void gapsOfAConfiguration_data();
    void gapsOfAConfiguration();
    void windowFilledAtGaps();
    void rectangle_data();
    void rectangle();
    void calibrationRectangle_data();
    void calibrationRectangle();
    void channelAgainstStage_data();
    void channelAgainstStage();
    void leadRelations();
    void mainsRatio();
    void mainsJudgeable_data();
    void mainsJudgeable();
};

void TestCheckSignals::rateAndGaps_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<double>("dropAt");
    QTest::addColumn<int>("drop");
    QTest::addColumn<double>("stallAt");
    QTest::addColumn<double>("stallS");
    QTest::addColumn<int>("gaps");
    QTest::addColumn<int>("missing");
    QTest::addColumn<double>("tolerance");  // of the rate, relative
    QTest::newRow("steady 50") << 50.0 << -1.0 << 0 << -1.0 << 0.0 << 0 << 0 << 0.002;
    QTest::newRow("steady 300") << 300.0 << -1.0 << 0 << -1.0 << 0.0 << 0 << 0 << 0.002;
    QTest::newRow("3 % fast is a rate") << 309.0 << -1.0 << 0 << -1.0 << 0.0 << 0 << 0 << 0.002;
    QTest::newRow("late sender catches up") << 300.0 << -1.0 << 0 << 1.0 << 0.2 << 0 << 0 << 0.002;
    QTest::newRow("8 lost at 50") << 50.0 << 1.0 << 8 << -1.0 << 0.0 << 1 << 8 << 0.002;
    QTest::newRow("8 lost at 300") << 300.0 << 1.0 << 8 << -1.0 << 0.0 << 1 << 8 << 0.002;
    QTest::newRow("2 lost is no gap") << 300.0 << 1.0 << 2 << -1.0 << 0.0 << 0 << 0 << 0.01;
    QTest::newRow("lost in the last second untold") << 100.0 << 2.3 << 8 << -1.0 << 0.0 << 0 << 0 << 0.002;
}

void TestCheckSignals::rateAndGaps()
{
    QFETCH(double, rate);
    QFETCH(double, dropAt);
    QFETCH(int, drop);
    QFETCH(double, stallAt);
    QFETCH(double, stallS);
    QFETCH(int, gaps);
    QFETCH(int, missing);
    QFETCH(double, tolerance);
    const RateResult r = MeasureRate(Marks(rate, 3.0, dropAt, drop, stallAt, stallS), 3);
    QVERIFY(r.Ok);
    QCOMPARE(r.Gaps, gaps);
    QCOMPARE(r.Missing, missing);
    // The rate is the sender's pace, the gaps aside (a loss too small to be
    // a gap pulls it a little).
    QVERIFY2(std::abs(r.Rate - rate) < tolerance * rate, qPrintable(QString::number(r.Rate)));
}

// The gaps the runner counts in each configuration's stretch: the packets
// missing and where, single ones too when a plan asks for them; a sender
// late for a while is no gap, and a loss too near the stretch's end is only
// doubtful.
void TestCheckSignals::gapsOfAConfiguration_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<double>("dropAt");
    QTest::addColumn<int>("drop");
    QTest::addColumn<double>("stallAt");
    QTest::addColumn<double>("stallS");
    QTest::addColumn<double>("gapPeriods");
    QTest::addColumn<int>("missing");    // in the one gap expected; 0: none
    QTest::addColumn<bool>("doubtful");  // a step that may be a gap or a late sender
    QTest::newRow("steady 300") << 300.0 << -1.0 << 0 << -1.0 << 0.0 << 3.0 << 0 << false;
    QTest::newRow("8 lost at 300") << 300.0 << 2.0 << 8 << -1.0 << 0.0 << 3.0 << 8 << false;
    QTest::newRow("8 lost at 50") << 50.0 << 2.0 << 8 << -1.0 << 0.0 << 3.0 << 8 << false;
    QTest::newRow("1 lost, single ones counted") << 300.0 << 2.0 << 1 << -1.0 << 0.0 << 1.0 << 1 << false;
    QTest::newRow("1 lost, gaps of 3 asked") << 300.0 << 2.0 << 1 << -1.0 << 0.0 << 3.0 << 0 << false;
    QTest::newRow("late sender catches up") << 300.0 << -1.0 << 0 << 2.0 << 0.3 << 1.0 << 0 << false;
    QTest::newRow("lost near the end") << 300.0 << 5.6 << 8 << -1.0 << 0.0 << 3.0 << 0 << true;
}

void TestCheckSignals::gapsOfAConfiguration()
{
    QFETCH(double, rate);
    QFETCH(double, dropAt);
    QFETCH(int, drop);
    QFETCH(double, stallAt);
    QFETCH(double, stallS);
    QFETCH(double, gapPeriods);
    QFETCH(int, missing);
    QFETCH(bool, doubtful);
    const StampedStream reads = Received(rate, 6.0, dropAt, drop, stallAt, stallS).Reads;
    std::vector<std::int64_t> doubts;
    const auto gaps = FindGaps(reads, rate, gapPeriods, reads.LastUs(), &doubts);
    QCOMPARE(gaps.size(), std::size_t(missing ? 1 : 0));
    if (missing) {
        QCOMPARE(gaps[0].second, std::int64_t(missing));
        // At the first read after the packets that did not come.
        const double at = static_cast<double>(gaps[0].first) / 1e6;
        QVERIFY2(at >= dropAt && at <= dropAt + (drop + 1) / rate + 0.017, qPrintable(QString::number(at)));
    }
    QCOMPARE(!doubts.empty(), doubtful);
}

// A window's samples stand on their time line: the packets missing in a
// gap are filled with the last sample before it, so the sample count keeps
// time, and the samples after the gap are the ones sent after it.
void TestCheckSignals::windowFilledAtGaps()
{
    const RecordedStream stream = Received(300, 6.0, 2.0, 8);
    ModuleSettings s;
    s.TransIndex = 3;  // 300 per second
    const Window w = CutWindow(stream, s, 0, 6000000, 3);
    QCOMPARE(w.GapsAt.size(), std::size_t(1));
    QCOMPARE(w.GapsAt[0].second, std::int64_t(8));
    QCOMPARE(w.Data.size(), stream.Data.size() + 8);
    const std::vector<double> ii = w.Channel(1);
    for (std::size_t i = 0; i < ii.size(); ++i) {
        // Packet i was sent at i / 300 s; the 8 lost from 2 s on repeat the one before.
        const std::size_t sent = i >= 600 && i < 608 ? 599 : i;
        QCOMPARE(ii[i], static_cast<double>(sent % 200));
    }
    QCOMPARE(w.Rate(), 300.0);
    QCOMPARE(w.Reads.Reads().size(), stream.Reads.Reads().size());
}

void TestCheckSignals::rectangle_data()
{
    QTest::addColumn<std::vector<double>>("x");
    QTest::addColumn<double>("fs");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("amplitude");
    QTest::addColumn<double>("period");
    QTest::newRow("1 Hz at 300") << Square(300, 2.5, 112, 136, 1.0) << 300.0 << true << 24.0 << 1.0;
    QTest::newRow("1 Hz at 50") << Square(50, 2.5, 118, 130, 1.0) << 50.0 << true << 12.0 << 1.0;
    QTest::newRow("0.5 s period") << Square(150, 2.5, 100, 148, 0.5) << 150.0 << true << 48.0 << 0.5;
    QTest::newRow("flat") << std::vector<double>(300, 124.0) << 300.0 << false << 0.0 << 0.0;
    QTest::newRow("one edge") << Square(300, 0.8, 112, 136, 1.0) << 300.0 << false << 0.0 << 0.0;
    std::vector<double> sine;
    for (int i = 0; i < 750; ++i)
        sine.push_back(124 + 12 * std::sin(2 * std::numbers::pi * i / 300.0));
    QTest::newRow("sine") << sine << 300.0 << false << 0.0 << 0.0;
}

void TestCheckSignals::rectangle()
{
    QFETCH(std::vector<double>, x);
    QFETCH(double, fs);
    QFETCH(bool, ok);
    QFETCH(double, amplitude);
    QFETCH(double, period);
    const Rectangle r = MeasureRectangle(x, fs);
    QCOMPARE(r.Ok, ok);
    if (!ok) {
        QVERIFY(r.Why.startsWith(QLatin1String("no rectangle")));
        return;
    }
    QCOMPARE(r.Amplitude, amplitude);
    QVERIFY(std::abs(r.PeriodS - period) <= 1.0 / fs);
}

void TestCheckSignals::calibrationRectangle_data()
{
    QTest::addColumn<double>("fs");
    QTest::addColumn<double>("amplitude");  // counts per mV: the rectangle's true amplitude
    QTest::addColumn<double>("noise");
    QTest::addColumn<double>("rectS");      // where the rectangle ends; beyond the window: it does not
    for (double gain : {8.0, 18.4, 40.0})
        for (double noise : {0.0, 1.0, 2.0, 3.0}) {
            const QByteArray name = QStringLiteral("%1 counts, noise %2").arg(gain).arg(noise).toLatin1();
            QTest::newRow(name.constData()) << 300.0 << gain << noise << 10.0;
        }
    QTest::newRow("18 counts at 50 per second, noise 2") << 50.0 << 18.0 << 2.0 << 10.0;
    for (double rectS : {2.0, 4.0})
        for (double noise : {0.0, 2.0}) {
            const QByteArray name = QStringLiteral("ends after %1 s, noise %2").arg(rectS).arg(noise).toLatin1();
            QTest::newRow(name.constData()) << 300.0 << 24.0 << noise << rectS;
        }
    QTest::newRow("ends after 2 s at 100 per second") << 100.0 << 12.0 << 1.0 << 2.0;
    QTest::newRow("ends within a plateau") << 300.0 << 24.0 << 1.0 << 2.3;
}

void TestCheckSignals::calibrationRectangle()
{
    QFETCH(double, fs);
    QFETCH(double, amplitude);
    QFETCH(double, noise);
    QFETCH(double, rectS);
    // Recorded from 0.3 s after Calibrate: the window of the rectangle ending
    // at rectS after it starts rectS - 0.3 s in; 2.5 s long, or as long as
    // it takes to see the end.
    const double seconds = rectS < 5 ? rectS - 0.3 + 1.2 : 2.5;
    const std::vector<double> x = Calibration(fs, seconds, amplitude, noise, rectS - 0.3, static_cast<std::uint64_t>(amplitude * 100 + noise));
    const Rectangle r = MeasureRectangle(x, fs);
    const QString what = QStringLiteral("%1: amplitude %2 (se %3), period %4, noise %5, end %6 %7")
                             .arg(r.Why).arg(r.Amplitude).arg(r.AmplitudeSe).arg(r.PeriodS).arg(r.NoiseRms)
                             .arg(r.End).arg(r.Ended);
    QVERIFY2(r.Ok, qPrintable(what));
    // The plateau means: within one count of rounding and four standard
    // errors of the true amplitude.
    QVERIFY2(std::abs(r.Amplitude - amplitude) <= 1 + 4 * r.AmplitudeSe, qPrintable(what));
    // The noise on the plateaus: that put in, with rounding's sqrt(1/12).
    QVERIFY2(std::abs(r.NoiseRms - std::sqrt(noise * noise + 1.0 / 12)) <= 0.3 + 0.1 * noise, qPrintable(what));
    QVERIFY2(std::abs(r.PeriodS - 1.0) <= 2 / fs, qPrintable(what));
    QCOMPARE(r.Ended, rectS < 5);
    if (r.Ended)
        QVERIFY2(std::abs(static_cast<double>(r.End) / fs - (rectS - 0.3)) <= 0.1, qPrintable(what));
}

void TestCheckSignals::channelAgainstStage_data()
{
    QTest::addColumn<double>("amplitude");  // the stage's true amplitude, counts
    QTest::addColumn<double>("factor");     // the channel's amplitude over it
    QTest::addColumn<double>("noise");
    QTest::addColumn<bool>("within");
    for (double amplitude : {18.4, 24.0, 48.0, 96.0})
        for (double noise : {0.0, 2.0}) {
            const QString at = QStringLiteral(" at %1 counts, noise %2").arg(amplitude).arg(noise);
            QTest::newRow(qPrintable(QStringLiteral("right") + at)) << amplitude << 1.0 << noise << true;
            QTest::newRow(qPrintable(QStringLiteral("2 % high") + at)) << amplitude << 1.02 << noise << true;
            QTest::newRow(qPrintable(QStringLiteral("clipped at a third") + at)) << amplitude << 1.0 / 3 << noise << false;
        }
    // 15 % low stands out once the rounding is small against it.
    for (double amplitude : {24.0, 48.0, 96.0})
        QTest::newRow(qPrintable(QStringLiteral("15 % low at %1 counts").arg(amplitude))) << amplitude << 0.85 << 0.0 << false;
    QTest::newRow("15 % low at 48 counts, noise 2") << 48.0 << 0.85 << 2.0 << false;
}

void TestCheckSignals::channelAgainstStage()
{
    QFETCH(double, amplitude);
    QFETCH(double, factor);
    QFETCH(double, noise);
    QFETCH(bool, within);
    const Rectangle stage = MeasureRectangle(Calibration(300, 2, amplitude, noise, 10, 1), 300);
    const Rectangle ch = MeasureRectangle(Calibration(300, 2, amplitude * factor, noise, 10, 2), 300);
    QVERIFY(stage.Ok && ch.Ok);
    const double tol = CalibrationTolerance(stage.Amplitude, 5, ch.AmplitudeSe, stage.AmplitudeSe);
    QVERIFY2((std::abs(ch.Amplitude - stage.Amplitude) <= tol) == within,
             qPrintable(QStringLiteral("%1 against %2, tolerance %3").arg(ch.Amplitude).arg(stage.Amplitude).arg(tol)));
}

void TestCheckSignals::leadRelations()
{
    std::mt19937 rng(5);
    std::normal_distribution<double> n(0, 10);
    std::vector<double> I, II, III, aVR, aVL, aVF, broken;
    for (int i = 0; i < 3000; ++i) {
        const double a = n(rng), b = n(rng);
        I.push_back(124 + std::round(a));
        II.push_back(124 + std::round(b));
        III.push_back(124 + std::round(b - a));
        aVR.push_back(124 + std::round(-(a + b) / 2));
        aVL.push_back(124 + std::round(a - b / 2));
        aVF.push_back(124 + std::round(b - a / 2));
        broken.push_back(124 + std::round(a - b));
    }
    // Rounding each lead leaves about 0.5 counts.
    QVERIFY(RelationRms(II, I, III, 1, -1, -1) < 0.7);
    QVERIFY(RelationRms(aVR, aVL, aVF, 1, 1, 1) < 0.7);
    QVERIFY(RelationRms(II, I, broken, 1, -1, -1) > 20);
}

void TestCheckSignals::mainsRatio()
{
    std::mt19937 rng(7);
    std::normal_distribution<double> n(0, 1);
    std::vector<double> hum, quiet;
    for (int i = 0; i < 900; ++i) {
        const double noise = n(rng);
        quiet.push_back(124 + noise);
        hum.push_back(124 + noise + 6 * std::sin(2 * std::numbers::pi * 50 * i / 300.0 + 0.3));
    }
    const MainsRatio withHum = MeasureMainsRatio(hum, 300, 50);
    const MainsRatio without = MeasureMainsRatio(quiet, 300, 50);
    QVERIFY(withHum.Ok && without.Ok);
    QVERIFY2(withHum.Db > 20, qPrintable(QString::number(withHum.Db)));
    QVERIFY2(std::abs(without.Db) < 4, qPrintable(QString::number(without.Db)));
    // 50 per second cannot show 50 Hz.
    QVERIFY(!MeasureMainsRatio(quiet, 50, 50).Ok);
}

void TestCheckSignals::mainsJudgeable_data()
{
    QTest::addColumn<double>("humMv");
    QTest::addColumn<int>("humHz");
    QTest::addColumn<double>("noise");
    QTest::addColumn<QString>("why");  // empty: judgeable; else the start of the reason
    const QString little = QStringLiteral("too little 50 Hz in the input to judge the filter");
    // 48 counts per mV (Stage 3 of a 12 counts/mV module).
    QTest::newRow("0.15 mV of 50 Hz") << 0.15 << 50 << 1.0 << QString();
    QTest::newRow("0.5 mV of 50 Hz, noise 3") << 0.5 << 50 << 3.0 << QString();
    QTest::newRow("no hum") << 0.0 << 50 << 1.0 << little;
    QTest::newRow("0.03 mV of 50 Hz") << 0.03 << 50 << 1.0 << little;
    QTest::newRow("no hum, no noise") << 0.0 << 50 << 0.0 << little;
    QTest::newRow("0.15 mV of 60 Hz") << 0.15 << 60 << 1.0 << little + QStringLiteral(" (there is a 60 Hz peak");
}

void TestCheckSignals::mainsJudgeable()
{
    QFETCH(double, humMv);
    QFETCH(int, humHz);
    QFETCH(double, noise);
    QFETCH(QString, why);
    std::mt19937 rng(11);
    std::normal_distribution<double> n(0, 1);
    std::vector<double> x;
    for (int i = 0; i < 900; ++i)
        x.push_back(std::round(124 + noise * n(rng) + humMv * 48 * std::sin(2 * std::numbers::pi * humHz * i / 300.0)));
    const QString got = MainsUnjudgeable(x, 300, 50, 20);
    if (why.isEmpty())
        QVERIFY2(got.isEmpty(), qPrintable(got));
    else
        QVERIFY2(got.startsWith(why), qPrintable(got));
}

QTEST_GUILESS_MAIN(TestCheckSignals)
#include "tst_check_signals.moc"
