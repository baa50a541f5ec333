// The timeline of a recording: where its stretches begin and end (a gap or a
// step back of the clock ends one, midnight does not), when the module sent
// each stretch's first sample, and how long each gap was; a change of the
// local zone's offset is a clock change, not a gap.

#include "EventTexts.h"
#include "Formats.h"
#include "SampleRecord.h"
#include "Timeline.h"

#include <QTimeZone>
#include <QtTest>

#include <cmath>

namespace {

// A change of the times from sample `from` on: `ms` later (samples lost)
// or, negative, earlier (the clock set back).
struct Shift {
    int from;
    int ms;
};

// Elapsed microseconds of n samples sent at `rate` from 0, each stamped
// lateMs late and rounded up to the millisecond as a PC's clock stamps
// them. The samples sent while the PC did not read (from holdMs on, for
// holdForMs) wait in the port's queue for the first queueMs of it, and come
// in with the first read after it; the others sent then are lost.
QList<qint64> Stamped(int n, int rate, const QList<Shift>& shifts, int lateMs = 0, int holdMs = -1, int holdForMs = 0,
                      int queueMs = 0)
{
    QList<qint64> out;
    for (int i = 0; out.size() < n; ++i) {
        const double sent = i * 1000.0 / rate;
        double at = std::ceil(sent) + lateMs;
        if (holdMs >= 0 && sent >= holdMs && sent < holdMs + holdForMs) {
            if (sent >= holdMs + queueMs)
                continue;  // lost
            at = holdMs + holdForMs;
        }
        for (const Shift& s : shifts)
            if (out.size() >= s.from)
                at += s.ms;
        out << qint64(at) * 1000;
    }
    return out;
}

ElapsedSource Source(const QList<qint64>& times)
{
    return [&times](const ElapsedSink& sink) {
        for (qint64 us : times)
            sink(us);
    };
}

} // namespace

class TestTimeline : public QObject {
    Q_OBJECT

private slots:
    void stretches_data();
    void stretches();
    void moduleOffItsRate_data();
    void moduleOffItsRate();
    void midnightIsNoBreak();
    void clockChangeOfTheZone_data();
    void clockChangeOfTheZone();
    void untimed();
};

void TestTimeline::stretches_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<qint64>("earliestUs");
    QTest::addColumn<QList<int>>("firsts");      // each stretch's first sample
    QTest::addColumn<QList<double>>("startsUs");  // when the module sent it
    QTest::addColumn<QStringList>("events");

    const qint64 none = std::numeric_limits<qint64>::min();
    for (int rate : {50, 100, 150, 300})
        QTest::addRow("%d/s, nothing missing: one stretch from 0", rate)
            << rate << Stamped(20 * rate, rate, {}) << none << QList<int>{0} << QList<double>{0} << QStringList{};
    QTest::newRow("100/s, a gap of 0.3 s splits a stretch")
        << 100 << Stamped(1000, 100, {{500, 300}}) << none << QList<int>{0, 500} << QList<double>{0, 5300000}
        << QStringList{"500 gap 0.300 s"};
    QTest::newRow("300/s, a gap of 1 s, times to the millisecond")
        << 300 << Stamped(3000, 300, {{900, 1000}}) << none << QList<int>{0, 900} << QList<double>{0, 4000000}
        << QStringList{"900 gap 1.000 s"};
    QTest::newRow("150/s, two gaps: three stretches")
        << 150 << Stamped(3000, 150, {{600, 500}, {1800, 250}}) << none << QList<int>{0, 600, 1800}
        << QList<double>{0, 4500000, 12750000} << QStringList{"600 gap 0.500 s", "1800 gap 0.250 s"};
    // After a step back the stretch starts where its own arrivals say,
    // whenever the one before ended.
    QTest::newRow("100/s, the clock set back 2 s")
        << 100 << Stamped(1000, 100, {{600, -2000}}) << none << QList<int>{0, 600} << QList<double>{0, 4000000}
        << QStringList{"600 time back 1.990 s"};
    QTest::newRow("100/s, a gap, then the clock set back 5 s")
        << 100 << Stamped(1000, 100, {{300, 400}, {700, -5000}}) << none << QList<int>{0, 300, 700}
        << QList<double>{0, 3400000, 2400000} << QStringList{"300 gap 0.400 s", "700 time back 4.990 s"};
    // Every sample 20 ms late: sent 20 ms before its first came in, as
    // far as the arrivals tell.
    QTest::newRow("100/s, all 20 ms late") << 100 << Stamped(1000, 100, {}, 20) << none << QList<int>{0}
                                           << QList<double>{20000} << QStringList{};
    QTest::newRow("100/s, all 20 ms late, configured 5 ms in: the arrivals' start")
        << 100 << Stamped(1000, 100, {}, 20) << qint64(5000) << QList<int>{0} << QList<double>{20000} << QStringList{};
    QTest::newRow("100/s, configured 30 ms in: no sample sent before it")
        << 100 << Stamped(1000, 100, {}, 20) << qint64(30000) << QList<int>{0} << QList<double>{30000} << QStringList{};
    // The first stretch starts later than its arrivals say: the gap after
    // it is measured from where it ended then.
    QTest::newRow("100/s, configured late, then a gap of 0.5 s")
        << 100 << Stamped(1000, 100, {{400, 500}}) << qint64(200000) << QList<int>{0, 400}
        << QList<double>{200000, 4500000} << QStringList{"400 gap 0.300 s"};
    // The PC did not read for 3.5 s: the port's queue kept 0.5 s of
    // samples, which came in one burst with the first read after; the 3 s
    // sent after them are lost. The stretch after the gap starts with the
    // first sample sent after the loss, not with the queued ones.
    QTest::newRow("300/s, 0.5 s queued, 3 s lost")
        << 300 << Stamped(3000, 300, {}, 0, 3500, 3500, 500) << none << QList<int>{0, 1200}
        << QList<double>{0, 7000000} << QStringList{"1200 gap 3.000 s"};
}

void TestTimeline::stretches()
{
    QFETCH(int, rate);
    QFETCH(QList<qint64>, times);
    QFETCH(qint64, earliestUs);
    QFETCH(QList<int>, firsts);
    QFETCH(QList<double>, startsUs);
    QFETCH(QStringList, events);

    const Timeline t = FindTimeline(Source(times), {}, rate, 0, earliestUs);
    QCOMPARE(Texts(t.events), events);
    QCOMPARE(int(t.stretches.size()), firsts.size());
    for (std::size_t k = 0; k < t.stretches.size(); ++k) {
        const Stretch& s = t.stretches[k];
        QCOMPARE(s.first, firsts[qsizetype(k)]);
        QCOMPARE(s.end, k + 1 < t.stretches.size() ? firsts[qsizetype(k + 1)] : int(times.size()));
        QVERIFY2(std::fabs(s.startUs - startsUs[qsizetype(k)]) < 0.01,
                 qPrintable(QStringLiteral("stretch %1 starts at %2 us").arg(k).arg(s.startUs, 0, 'f', 3)));
    }
    int gaps = 0, backs = 0;
    for (const TimelineEvent& e : t.events)
        (e.kind == TimelineEvent::Gap ? gaps : backs)++;
    QCOMPARE(t.gaps, gaps);
    QCOMPARE(t.backs, backs);

    // A capture is read with two minutes of look-ahead: the same timeline.
    const Timeline bounded = FindTimeline(Source(times), {}, rate, 120 * rate, earliestUs);
    QCOMPARE(Texts(bounded.events), Texts(t.events));
    QCOMPARE(bounded.stretches.size(), t.stretches.size());
    for (std::size_t k = 0; k < t.stretches.size(); ++k)
        QCOMPARE(bounded.stretches[k].startUs, t.stretches[k].startUs);
}

// A module whose crystal runs some tens of ppm off (the PC's clock too):
// against the nominal rate its samples drift by 10 ms in three minutes at
// 300/s, as far as a short gap. Each gap is found, with its length, and
// the stretch after it starts when the module sent its first sample.
void TestTimeline::moduleOffItsRate_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<double>("ppm");        // how much faster than nominal the module sends
    QTest::addColumn<int>("seconds");       // how long it sends
    QTest::addColumn<int>("lost");          // samples lost in each gap
    QTest::addColumn<int>("everySeconds");  // a gap this often, the first after this long
    QTest::addColumn<int>("lookahead");     // samples; 0: to the stretch's end, as for a .dat

    QTest::newRow("300/s, 60 ppm fast, 3 lost once") << 300 << 60.0 << 600 << 3 << 300 << 0;
    QTest::newRow("300/s, 60 ppm slow, 3 lost once") << 300 << -60.0 << 600 << 3 << 300 << 0;
    QTest::newRow("300/s, 200 ppm fast, 3 lost once, capture look-ahead") << 300 << 200.0 << 600 << 3 << 300 << 36000;
    QTest::newRow("300/s, 100 ppm fast, 3 lost every 5 s") << 300 << 100.0 << 300 << 3 << 5 << 0;
    QTest::newRow("300/s, 100 ppm slow, 8 lost every second") << 300 << -100.0 << 120 << 8 << 1 << 0;
    QTest::newRow("50/s, 100 ppm fast, 2 lost once") << 50 << 100.0 << 1800 << 2 << 1000 << 0;
    QTest::newRow("150/s, 800 ppm fast, 3 lost once") << 150 << 800.0 << 200 << 3 << 100 << 0;
}

void TestTimeline::moduleOffItsRate()
{
    QFETCH(int, rate);
    QFETCH(double, ppm);
    QFETCH(int, seconds);
    QFETCH(int, lost);
    QFETCH(int, everySeconds);
    QFETCH(int, lookahead);

    // Sample k is sent at k periods of the module's own, stamped on the
    // millisecond after (a PC's clock); the lost ones are never stamped.
    const double period = 1e6 / (rate * (1 + ppm * 1e-6));
    const int every = everySeconds * rate;
    QList<qint64> times;
    QList<int> gapsAt;
    QList<double> starts{0};
    for (int k = 0; k < seconds * rate; ++k) {
        if (k >= every && k % every < lost)
            continue;
        if (k >= every && k % every == lost) {
            gapsAt << int(times.size());
            starts << k * period;
        }
        times << qint64(std::ceil(k * period / 1000)) * 1000;
    }
    const Timeline t = FindTimeline(Source(times), {}, rate, lookahead);
    QList<int> found;
    for (const TimelineEvent& e : t.events) {
        QCOMPARE(e.kind, TimelineEvent::Gap);
        found << e.index;
        // To the millisecond of the stamps.
        QVERIFY2(std::fabs(e.seconds - lost * period / 1e6) < 1e-3, qPrintable(e.Text()));
    }
    QCOMPARE(found, gapsAt);
    QCOMPARE(int(t.stretches.size()), starts.size());
    for (std::size_t k = 0; k < t.stretches.size(); ++k)
        QVERIFY2(std::fabs(t.stretches[k].startUs - starts[qsizetype(k)]) < 1000,
                 qPrintable(QStringLiteral("stretch %1 starts at %2 us, sent at %3 us")
                                .arg(k)
                                .arg(t.stretches[k].startUs, 0, 'f', 0)
                                .arg(starts[qsizetype(k)], 0, 'f', 0)));
}

// Midnight moves the date on; the samples run on without a break.
void TestTimeline::midnightIsNoBreak()
{
    std::vector<TSampleRecord> samples(500);
    for (int i = 0; i < 500; ++i)
        samples[std::size_t(i)].TimeOfDay = TimeOfDayFromMs((86400000 - 2000 + i * 10) % 86400000);
    std::vector<int> midnights;
    const std::vector<std::int64_t> elapsed = ElapsedMs(samples.data(), 500, &midnights);
    QCOMPARE(elapsed.back(), 4990);
    const Timeline t = FindTimeline(ElapsedFromMs(elapsed), midnights, 100);
    QCOMPARE(Texts(t.events), QStringList{"200 midnight"});
    QCOMPARE(t.stretches.size(), std::size_t(1));
    QCOMPARE(t.stretches[0].end, 500);
}

void TestTimeline::clockChangeOfTheZone_data()
{
    QTest::addColumn<QByteArray>("zone");     // the zone the times are read in
    QTest::addColumn<QDateTime>("startUtc");  // the first sample; the times of day are Berlin's
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("stretches");

    // Berlin puts its clocks forward at 01:00 UTC on 29 March 2026, back at
    // 01:00 UTC on 25 October 2026; sample 12000 is the first after.
    const QDateTime spring = QDateTime(QDate(2026, 3, 29), QTime(1, 0), Qt::UTC).addSecs(-120);
    const QDateTime autumn = QDateTime(QDate(2026, 10, 25), QTime(1, 0), Qt::UTC).addSecs(-120);
    QTest::newRow("Berlin, put forward: no gap") << QByteArray("Europe/Berlin") << spring << QStringList{} << 1;
    QTest::newRow("Berlin, put back: no step back") << QByteArray("Europe/Berlin") << autumn << QStringList{} << 1;
    QTest::newRow("read as UTC, forward: an hour's gap")
        << QByteArray("UTC") << spring << QStringList{"12000 gap 3600.000 s"} << 2;
    QTest::newRow("read as UTC, back: the clock set back an hour")
        << QByteArray("UTC") << autumn << QStringList{"12000 time back 3599.990 s"} << 2;
}

// Samples at 100/s, stamped with Berlin's local time across a change of its
// offset, read in a zone: in Berlin's the step is taken out of the elapsed
// times, in another it stays.
void TestTimeline::clockChangeOfTheZone()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, startUtc);
    QFETCH(QStringList, events);
    QFETCH(int, stretches);

    const QTimeZone berlin("Europe/Berlin");
    QVERIFY(berlin.isValid());
    const int n = 24000;
    std::vector<TSampleRecord> samples(n);
    for (int i = 0; i < n; ++i)
        samples[std::size_t(i)].TimeOfDay =
            TimeOfDayFromMs(startUtc.addMSecs(qint64(i) * 10).toTimeZone(berlin).time().msecsSinceStartOfDay());
    std::vector<int> midnights;
    std::vector<std::int64_t> elapsed = ElapsedMs(samples.data(), n, &midnights);
    const QDate firstDate = startUtc.toTimeZone(berlin).date();
    const std::vector<ClockChange> changes =
        FindClockChanges(samples.data(), elapsed, midnights, firstDate, QTimeZone(zone));
    RemoveClockChanges(elapsed, changes);
    QCOMPARE(int(changes.size()), events.isEmpty() ? 1 : 0);
    const Timeline t = FindTimeline(ElapsedFromMs(elapsed), midnights, 100);
    QCOMPARE(Texts(t.events), events);
    QCOMPARE(int(t.stretches.size()), stretches);
    if (events.isEmpty())
        QCOMPARE(elapsed.back(), std::int64_t(n - 1) * 10);
}

// Of unknown rate (a single sample): its midnights, one stretch from 0.
void TestTimeline::untimed()
{
    const Timeline t = FindTimeline(Source({0}), {}, 0);
    QCOMPARE(t.events.size(), std::size_t(0));
    QCOMPARE(t.stretches.size(), std::size_t(1));
    QCOMPARE(t.stretches[0].end, 1);
    QCOMPARE(t.stretches[0].startUs, 0.0);
}

QTEST_MAIN(TestTimeline)
#include "tst_timeline.moc"
