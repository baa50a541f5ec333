// The parts under tq-convert: reading a .dat as Load does, what the times of
// day say (rate, gaps, midnight) on times stamped as a PC stamps them, the
// date from a log's creation line, and the EDF+ record layout.

#include "DataReader.h"
#include "ExportJob.h"
#include "EventTexts.h"
#include "Formats.h"
#include "LogFile.h"
#include "LoadFlow.h"
#include "ReferenceReplay.h"
#include "LogReader.h"
#include "ModuleFacts.h"
#include "RecordingTestSupport.h"
#include "Timeline.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QtTest>

#include <random>

namespace {

// Times as the program stamps them: packet i leaves the module at
// i / rate (slower by driftPpm, later by gapMs from gapAt on); the PC reads
// the port every readMs, each read late by up to maxLatencyMs, and stamps
// all packets of a read with its time, to the millisecond. From holdAtMs on
// the PC does not read for holdMs: the port's queue keeps the packets sent
// in its first queueMs, which come in with the first read after the hold;
// the packets sent later in the hold are lost.
struct Arrival {
    int rate = 300;
    int readMs = 16;
    int maxLatencyMs = 30;
    int gapAt = -1;
    int gapMs = 0;
    double driftPpm = 0;
    int holdAtMs = -1;
    int holdMs = 0;
    int queueMs = 0;
};

std::vector<TSampleRecord> Stamp(int n, const Arrival& a, int startMs, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> latency(0, a.maxLatencyMs);
    std::vector<TSampleRecord> out;
    out.reserve(static_cast<std::size_t>(n));
    double read = 0;  // time of the current read
    int k = 0;
    for (int i = 0; int(out.size()) < n; ++i) {
        const double sent = i * 1000.0 / a.rate * (1 + a.driftPpm * 1e-6) + (a.gapAt >= 0 && i >= a.gapAt ? a.gapMs : 0);
        const bool held = a.holdAtMs >= 0 && sent >= a.holdAtMs && sent < a.holdAtMs + a.holdMs;
        if (held && sent >= a.holdAtMs + a.queueMs)
            continue;  // the queue is full: lost
        if (held) {
            // The reads resume after the hold.
            const int resume = (a.holdAtMs + a.holdMs + a.readMs - 1) / a.readMs;
            if (k < resume) {
                k = resume;
                read = std::max(read, k * double(a.readMs) + latency(gen));
            }
        }
        while (read < sent)
            read = std::max(read, ++k * double(a.readMs) + latency(gen));
        const long long ms = (startMs + (long long)std::floor(read)) % 86400000;
        TSampleRecord s;
        s.TimeOfDay = TimeOfDayFromMs(int(ms));
        out.push_back(s);
    }
    return out;
}

} // namespace

Q_DECLARE_METATYPE(Arrival)

class TestExport : public QObject {
    Q_OBJECT

private slots:
    void readsAsLoadDoes_data();
    void readsAsLoadDoes();
    void rateFromBurstyTimes_data();
    void rateFromBurstyTimes();
    void eventsFromBurstyTimes_data();
    void eventsFromBurstyTimes();
    void eventTexts_data();
    void eventTexts();
    void logCreatedParsed_data();
    void logCreatedParsed();
    void firstSampleDate_data();
    void firstSampleDate();
    void recordLayout_data();
    void recordLayout();
    void shortStretchRecords_data();
    void shortStretchRecords();
};

void TestExport::readsAsLoadDoes_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("count");

    TRecording rec;
    FillRandom(rec, SampleCapacity, 7);
    const QByteArray full = DataFileBytes(rec, SampleCapacity);
    QByteArray odd = DataFileBytes(rec, 3);
    odd[0] = 'x';
    odd[9] = 9;
    QTest::newRow("header only") << DataFileBytes(rec, 0) << true << 0;
    QTest::newRow("100 records and 7 bytes") << DataFileBytes(rec, 101).left(16 * 101 + 7) << true << 100;
    QTest::newRow("100002 records: the capacity") << full + RecordBytes(rec.SampleBuffer()[5]) << true << SampleCapacity;
    QTest::newRow("header bytes other than the mark not tested") << odd << true << 3;
    QTest::newRow("15 bytes") << DataFileBytes(rec, 0).left(15) << false << 0;
    QTest::newRow("mark 4") << DataFileBytes(rec, 4, 4) << false << 0;
}

// The whole-file reader gives the recording that Load's own record-by-record
// replay gives for the same bytes.
void TestExport::readsAsLoadDoes()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, accepted);
    QFETCH(int, count);

    QTemporaryDir dir;
    const QString path = dir.filePath("f.dat");
    QVERIFY(WriteBytes(path, file));
    TRecording got;
    got.PacketCount = 17;  // a recording before: replaced
    TSampleRecord header;
    QCOMPARE(ReadDataFile(path, got, header), accepted ? DataFileRead::Read : DataFileRead::InvalidFileType);
    QCOMPARE(got.PacketCount, count);

    // Load: header test, then the reference replay.
    QBuffer dev(&file);
    QVERIFY(dev.open(QIODevice::ReadOnly));
    TSampleRecord loadHeader;
    TRecording loaded;
    TPlot plot;
    SetUpPlot(plot, Profile::Wide);
    QCOMPARE(ReadRecord(dev, loadHeader) && IsDataFileHeader(loadHeader), accepted);
    if (accepted)
        ReplayReference(dev, loaded, plot, [](const QString&) {});
    QCOMPARE(got.PacketCount, loaded.PacketCount);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(&header), 16),
             QByteArray(reinterpret_cast<const char*>(&loadHeader), 16));
    QVERIFY(std::memcmp(got.SampleBuffer(), loaded.SampleBuffer(), std::size_t(count) * 16) == 0);

    QString why;
    QCOMPARE(ReadDataFile(dir.filePath("missing.dat"), got, header, &why), DataFileRead::CannotOpen);
    QVERIFY(!why.isEmpty());
    QCOMPARE(got.PacketCount, count);  // unchanged
}

void TestExport::rateFromBurstyTimes_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<Arrival>("arrival");
    QTest::addColumn<int>("rate");  // 0: refused

    for (int rate : {50, 100, 150, 300}) {
        QTest::addRow("%d/s, even reads", rate) << 2000 << Arrival{rate, 1, 0} << rate;
        QTest::addRow("%d/s, 16 ms reads up to 30 ms late", rate) << 2000 << Arrival{rate, 16, 30} << rate;
        QTest::addRow("%d/s, 50 ms reads up to 100 ms late", rate) << 5000 << Arrival{rate, 50, 100} << rate;
        QTest::addRow("%d/s, a gap of 2 s", rate) << 2000 << Arrival{rate, 16, 30, 700, 2000} << rate;
        QTest::addRow("%d/s, 2 samples", rate) << 2 << Arrival{rate, 1, 0} << rate;
    }
    QTest::newRow("1 sample") << 1 << Arrival{} << 0;
    QTest::newRow("200/s") << 2000 << Arrival{200, 1, 0} << 0;
}

void TestExport::rateFromBurstyTimes()
{
    QFETCH(int, n);
    QFETCH(Arrival, arrival);
    QFETCH(int, rate);
    const auto samples = Stamp(n, arrival, 8 * 3600000, 1);
    const RateEstimate est = EstimateRate(ElapsedMs(samples.data(), n));
    QCOMPARE(est.rate, rate);
    QCOMPARE(est.error.isEmpty(), rate != 0);
}

void TestExport::eventsFromBurstyTimes_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<Arrival>("arrival");
    QTest::addColumn<int>("startMs");
    QTest::addColumn<QStringList>("events");  // "index text"; a gap's index may be off by the read's packets

    const int noon = 12 * 3600000;
    for (int rate : {50, 100, 150, 300}) {
        QTest::addRow("%d/s, exact times", rate) << 3000 << Arrival{rate, 1, 0} << noon << QStringList{};
        QTest::addRow("%d/s, bursty, nothing missing", rate) << 20000 << Arrival{rate, 16, 30} << noon << QStringList{};
        QTest::addRow("%d/s, slow reads, nothing missing", rate) << 20000 << Arrival{rate, 50, 100} << noon << QStringList{};
        QTest::addRow("%d/s, 100 ppm slow, nothing missing", rate)
            << 100000 << Arrival{rate, 16, 30, -1, 0, 100} << noon << QStringList{};
        QTest::addRow("%d/s, 100 ppm fast, nothing missing", rate)
            << 100000 << Arrival{rate, 16, 30, -1, 0, -100} << noon << QStringList{};
        QTest::addRow("%d/s, exact, a gap near the end", rate)
            << 1000 << Arrival{rate, 1, 0, 998, 300} << noon << QStringList{"998 gap 0.300 s"};
    }
    QTest::newRow("300/s, bursty, a gap of 1 s") << 20000 << Arrival{300, 16, 30, 9000, 1000} << noon
                                                << QStringList{"9000 gap 1.000 s"};
    QTest::newRow("100/s, bursty, a gap of 0.5 s") << 5000 << Arrival{100, 16, 30, 2500, 500} << noon
                                                  << QStringList{"2500 gap 0.500 s"};
    // The PC stops reading; the port's queue holds what came in its first
    // part, the rest is lost. The queued packets come in one burst after the
    // hold, long after they were sent: the gap is the time lost, after them.
    QTest::newRow("300/s, 0.5 s queued, 3 s lost") << 20000 << Arrival{300, 1, 0, -1, 0, 0, 20000, 3500, 500} << noon
                                                   << QStringList{"6150 gap 3.000 s"};
    QTest::newRow("300/s, 1.2 s queued, 3 s lost") << 20000 << Arrival{300, 1, 0, -1, 0, 0, 20000, 4200, 1200} << noon
                                                   << QStringList{"6360 gap 3.000 s"};
    QTest::newRow("300/s, bursty, 1.2 s queued, 3 s lost")
        << 20000 << Arrival{300, 16, 30, -1, 0, 0, 20000, 4200, 1200} << noon << QStringList{"6360 gap 3.000 s"};
    QTest::newRow("50/s, 2 s queued, 3 s lost") << 3000 << Arrival{50, 1, 0, -1, 0, 0, 20000, 5000, 2000} << noon
                                               << QStringList{"1100 gap 3.000 s"};
    QTest::newRow("50/s, 8 s queued (4 KiB), 3 s lost") << 3000 << Arrival{50, 1, 0, -1, 0, 0, 20000, 11000, 8000} << noon
                                                       << QStringList{"1400 gap 3.000 s"};
    QTest::newRow("50/s, bursty, 2 s queued, 3 s lost") << 3000 << Arrival{50, 16, 30, -1, 0, 0, 20000, 5000, 2000}
                                                       << noon << QStringList{"1100 gap 3.000 s"};
    QTest::newRow("held 10 s, nothing lost") << 20000 << Arrival{300, 16, 30, -1, 0, 0, 20000, 10000, 10000} << noon
                                             << QStringList{};
    QTest::newRow("100/s, exact, midnight") << 500 << Arrival{100, 1, 0} << 86400000 - 2000 << QStringList{"200 midnight"};
    QTest::newRow("300/s, bursty, midnight") << 3000 << Arrival{300, 16, 30} << 86400000 - 5000 << QStringList{"midnight"};
}

void TestExport::eventsFromBurstyTimes()
{
    QFETCH(int, n);
    QFETCH(Arrival, arrival);
    QFETCH(int, startMs);
    QFETCH(QStringList, events);

    const auto samples = Stamp(n, arrival, startMs, 3);
    std::vector<int> midnights;
    const auto elapsed = ElapsedMs(samples.data(), n, &midnights);
    const QStringList got = Texts(FindEvents(elapsed, midnights, arrival.rate));
    // A capture of any length is searched with two minutes of look-ahead:
    // the same events.
    QCOMPARE(Texts(FindEvents(ElapsedFromMs(elapsed), midnights, arrival.rate, 120 * arrival.rate)), got);
    if (events.size() == 1 && !events[0].front().isDigit()) {
        // Where midnight falls in a burst depends on the read: only its kind.
        QVERIFY2(got.size() == 1, qPrintable(got.join("; ")));
        QVERIFY2(got[0].endsWith(" " + events[0]), qPrintable(got.join("; ")));
        return;
    }
    if (arrival.maxLatencyMs > 0 && got.size() != events.size())
        qWarning() << got;
    if (arrival.maxLatencyMs > 0 && got.size() == events.size()) {
        // A gap shows within a read's packets of where it is (packets sent
        // before it may come in one read with those after it), and its
        // length is known to within the reads' lateness.
        const int slack = arrival.readMs + arrival.maxLatencyMs;
        for (int k = 0; k < got.size(); ++k) {
            const int at = got[k].section(' ', 0, 0).toInt(), want = events[k].section(' ', 0, 0).toInt();
            // Without a hold every read after the gap holds only samples
            // sent after it: the gap is exactly where it is.
            const int slackSamples = arrival.holdAtMs >= 0 ? arrival.rate * slack / 1000 + 1 : 0;
            QVERIFY2(std::abs(at - want) <= slackSamples, qPrintable(got.join("; ")));
            QCOMPARE(got[k].section(' ', 1, 1), QStringLiteral("gap"));
            const double seconds = got[k].section(' ', 2, 2).toDouble();
            const double wanted = events[k].section(' ', 2, 2).toDouble();
            QVERIFY2(std::fabs(seconds - wanted) <= slack / 1000.0, qPrintable(got.join("; ")));
        }
        return;
    }
    if (got.size() != events.size())
        qWarning() << got;
    QCOMPARE(got.size(), events.size());
    // Exact times are still stamped to the millisecond: a gap's length is
    // known to within one, its place exactly.
    for (int k = 0; k < got.size(); ++k) {
        QCOMPARE(got[k].section(' ', 0, 1), events[k].section(' ', 0, 1));
        QVERIFY2(std::fabs(got[k].section(' ', 2, 2).toDouble() - events[k].section(' ', 2, 2).toDouble()) <= 0.0011,
                 qPrintable(got.join("; ")));
    }
}

void TestExport::eventTexts_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");

    // The times are stamped to the millisecond: the annotation says as much.
    QTest::newRow("gap of 26.7 ms") << int(TimelineEvent::Gap) << 0.0267 << "gap 0.027 s";
    QTest::newRow("gap of 5 ms") << int(TimelineEvent::Gap) << 0.005 << "gap 0.005 s";
    QTest::newRow("gap of 3 s") << int(TimelineEvent::Gap) << 3.0 << "gap 3.000 s";
    QTest::newRow("gap of an hour and 4.6 ms") << int(TimelineEvent::Gap) << 3600.0046 << "gap 3600.005 s";
    QTest::newRow("time back 0.25 s") << int(TimelineEvent::TimeBack) << 0.25 << "time back 0.250 s";
    QTest::newRow("time back 4.99 s") << int(TimelineEvent::TimeBack) << 4.99 << "time back 4.990 s";
    QTest::newRow("midnight") << int(TimelineEvent::Midnight) << 0.0 << "midnight";
}

void TestExport::eventTexts()
{
    QFETCH(int, kind);
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE((TimelineEvent{TimelineEvent::Kind(kind), 0, seconds}.Text()), text);
}

void TestExport::logCreatedParsed_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QDateTime>("written");

    const QDateTime afternoon(QDate(2026, 12, 16), QTime(15, 4, 5));
    const QDateTime midnight(QDate(2026, 3, 1), QTime(0, 0));
    for (const QLocale& l : {QLocale::c(), QLocale(QLocale::German, QLocale::Germany),
                             QLocale(QLocale::English, QLocale::UnitedStates),
                             QLocale(QLocale::English, QLocale::UnitedKingdom),
                             QLocale(QLocale::French, QLocale::France)}) {
        QTest::addRow("%s", qPrintable(l.name())) << l << afternoon;
        QTest::addRow("%s, first second after midnight (date only)", qPrintable(l.name())) << l << midnight;
    }
}

// Line 2 as the save writes it, in the locale's formats, reads back.
void TestExport::logCreatedParsed()
{
    QFETCH(QLocale, locale);
    QFETCH(QDateTime, written);
    const QString text = TimeFormatter(locale).DateTime(written);
    QCOMPARE(ParseLogCreated(text, locale), written);

    QTemporaryDir dir;
    const QString log = dir.filePath("r.log");
    {
        QFile f(log);
        QVERIFY(f.open(QIODevice::WriteOnly));
        WriteLogHead(f, log, text);
    }
    QString created;
    QVERIFY(ReadLogCreated(log, created));
    QCOMPARE(created, text);
}

void TestExport::firstSampleDate_data()
{
    QTest::addColumn<QDateTime>("created");
    QTest::addColumn<int>("lastMs");
    QTest::addColumn<int>("midnights");
    QTest::addColumn<QDate>("date");

    const QDate d(2026, 12, 16);
    QTest::newRow("saved after the recording, same day") << QDateTime(d, QTime(12, 0)) << 11 * 3600000 << 0 << d;
    QTest::newRow("saved within the last sample's second") << QDateTime(d, QTime(12, 0, 0)) << 12 * 3600000 + 999 << 0 << d;
    QTest::newRow("saved after midnight") << QDateTime(d, QTime(0, 5)) << 23 * 3600000 << 0 << d.addDays(-1);
    QTest::newRow("crossed midnight, saved the same night") << QDateTime(d, QTime(0, 5)) << 60000 << 1 << d.addDays(-1);
    QTest::newRow("crossed midnight, saved the next night") << QDateTime(d, QTime(0, 5)) << 3600000 << 1 << d.addDays(-2);
    QTest::newRow("no log") << QDateTime() << 0 << 0 << QDate();
}

void TestExport::firstSampleDate()
{
    QFETCH(QDateTime, created);
    QFETCH(int, lastMs);
    QFETCH(int, midnights);
    QFETCH(QDate, date);
    QCOMPARE(FirstSampleDate(created, lastMs, midnights), date);
}

void TestExport::recordLayout_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("annotations");
    QTest::addColumn<int>("signalCount");
    QTest::addColumn<int>("perRecord");  // 0: none possible
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("padding");
    QTest::addColumn<int>("annotationSignals");

    QTest::newRow("100000 at 100: 1 s records") << 100000 << 100 << 0 << 1 << 100 << 100000 << 0 << 1;
    // No multiple of 3 at 300 per second: every sample stored all the same,
    // the last record filled up.
    QTest::newRow("100000 at 300, 8 signals: 297 a record, the last filled up")
        << 100000 << 300 << 0 << 8 << 297 << 100000 << 89 << 1;
    QTest::newRow("100000 at 300, 1 signal: 1 s records, the last filled up")
        << 100000 << 300 << 0 << 1 << 300 << 100000 << 200 << 1;
    QTest::newRow("1001 at 300: 1 left over a whole record, kept") << 1001 << 300 << 0 << 2 << 252 << 1001 << 7 << 1;
    QTest::newRow("301 at 150: 1 left over a whole record, kept") << 301 << 150 << 0 << 2 << 102 << 301 << 5 << 1;
    QTest::newRow("99991 at 100 (prime): 1 s records, the last filled up") << 99991 << 100 << 0 << 1 << 100 << 99991 << 9 << 1;
    QTest::newRow("99991 at 100, 8 signals") << 99991 << 100 << 0 << 8 << 100 << 99991 << 9 << 1;
    QTest::newRow("101 at 50 (prime): three records") << 101 << 50 << 0 << 1 << 34 << 101 << 1 << 1;
    QTest::newRow("1 at 100") << 1 << 100 << 0 << 1 << 1 << 1 << 0 << 1;
    QTest::newRow("2 at 300: one record of 3, filled up") << 2 << 300 << 0 << 1 << 3 << 2 << 1 << 1;
    QTest::newRow("none: no record") << 0 << 300 << 0 << 1 << 0 << 0 << 0 << 0;
    QTest::newRow("3 at 150") << 3 << 150 << 0 << 1 << 3 << 3 << 0 << 1;
    QTest::newRow("300 at 300 with 64 annotations: more annotation signals") << 300 << 300 << 64 << 1 << 300 << 300 << 0 << 64;
    QTest::newRow("300 at 300 with 100 annotations: smaller records") << 300 << 300 << 100 << 1 << 150 << 300 << 0 << 50;
}

void TestExport::recordLayout()
{
    QFETCH(int, count);
    QFETCH(int, rate);
    QFETCH(int, annotations);
    QFETCH(int, signalCount);
    QFETCH(int, perRecord);
    QFETCH(int, stored);
    QFETCH(int, padding);
    QFETCH(int, annotationSignals);
    const auto l = ChooseRecordLayout(count, rate, annotations, signalCount);
    QCOMPARE(bool(l), perRecord != 0);
    if (!l)
        return;
    QCOMPARE(l->samplesPerRecord, perRecord);
    QCOMPARE(l->stored, stored);
    QCOMPARE(l->padding, padding);
    QCOMPARE(l->records * l->samplesPerRecord, l->stored + l->padding);
    // The duration is exact: k / rate seconds in units of 10 us.
    QCOMPARE(qint64(l->duration10us) * rate, qint64(perRecord) * 100000);
    QCOMPARE(l->annotationSignals, annotationSignals);
    QVERIFY(qint64(l->records) * l->annotationSignals >= annotations);
}

void TestExport::shortStretchRecords_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("filledUp");

    // A stretch of up to a second's samples goes into records of one size:
    // at 150 and 300 per second only a multiple of 3 samples lasts a whole
    // number of 10 us, so other counts fill the last record up.
    for (int count : {1, 2, 3, 4, 298, 299, 300})
        QTest::addRow("300/s, %d", count) << 300 << count << (count % 3 != 0);
    for (int count : {1, 3, 100, 149, 150})
        QTest::addRow("150/s, %d", count) << 150 << count << (count % 3 != 0);
    for (int count : {1, 2, 7, 99, 100})
        QTest::addRow("100/s, %d", count) << 100 << count << false;
    for (int count : {1, 49, 50})
        QTest::addRow("50/s, %d", count) << 50 << count << false;
}

void TestExport::shortStretchRecords()
{
    QFETCH(int, rate);
    QFETCH(int, count);
    QFETCH(bool, filledUp);
    for (int signalCount : {1, 8}) {
        const auto l = ChooseRecordLayout(count, rate, 1, signalCount);
        QVERIFY(l);
        QCOMPARE(l->stored, count);
        QCOMPARE(l->padding != 0, filledUp);
        QCOMPARE(l->samplesPerRecord % ExactDurationStep(rate), 0);
        QCOMPARE(qint64(l->duration10us) * rate, qint64(l->samplesPerRecord) * 100000);
    }
}

QTEST_MAIN(TestExport)
#include "tst_export.moc"
