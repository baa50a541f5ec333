// tq-convert on tq-link captures: synthetic captures whose every sample's
// true sending time is known, converted by the real program, the EDF+ files
// read back with EDFlib's reader and the CSV with a plain reading of its text.

#include "Capture.h"
#include "Commands.h"
#include "ConvertTestSupport.h"

#include <QTemporaryDir>
#include <QTimeZone>
#include <QTest>

#include <cmath>

namespace {

// 2026-12-16 09:00:00 UTC, the capture's start.
constexpr qint64 StartUnixUs = 1797411600LL * 1000000;

struct Scenario {
    int rate = 300;
    double seconds = 20;
    ChannelMask mask = 0x07;
    double driftPpm = 0;      // the module's clock against the PC's
    double holdAtS = -1;      // the PC stops reading here...
    double holdS = 0;         // ...for this long
    double queueS = 0;        // the port's queue keeps what came in the hold's first queueS, the rest is lost
    bool configure = true;    // a configuration command first
    int readMs = 0;           // the PC reads every readMs, up to lateMs late (0: each packet as it comes)
    int lateMs = 0;
    double lossAtS = -1;      // the module sends nothing from here...
    double lossS = 0;         // ...for this long
    int dropPerSecond = 0;    // the module leaves out this many packets once a second
};

} // namespace
Q_DECLARE_METATYPE(Scenario)
namespace {
// What a capture holds and what truly happened: the sending time of each
// sample that came in (microseconds from the capture's start), and its bytes.
struct Made {
    std::vector<qint64> sentUs;
    std::vector<qint64> stampUs;
    std::vector<std::array<std::uint8_t, 8>> values;
};

std::uint8_t Value(int i, int c) { return std::uint8_t((i * (c + 3) + c * 37 + i / 7) % 256); }

// The module starts 10 ms after the configuration command at 50 ms; every
// packet is read 300 us after it is sent, in a chunk of its own, or with the
// others of a periodic read; unless the reads are held: the packets queued
// then come in one chunk at its end. A status, a pulse and a respiration
// packet go out once a second.
Made MakeCapture(const QString& path, const Scenario& s, qint64 startUnixUs = StartUnixUs)
{
    Made m;
    CaptureWriter w;
    if (!w.Open(path, startUnixUs))
        return m;
    ModuleSettings settings;
    settings.TransIndex = std::uint8_t(std::find(ModuleRates.begin(), ModuleRates.end(), s.rate) - ModuleRates.begin());
    settings.Channels = s.mask;
    if (s.configure)
        w.Write(50000, CaptureDirection::Sent, BuildConfigCommand(settings));
    const double periodUs = 1e6 / s.rate * (1 + s.driftPpm * 1e-6);
    const qint64 firstUs = 60000;
    const int n = int(s.seconds * s.rate);
    const qint64 holdAt = s.holdAtS >= 0 ? firstUs + qint64(s.holdAtS * 1e6) : -1;
    const qint64 holdEnd = holdAt + qint64(s.holdS * 1e6);
    QByteArray queued, reading;
    std::vector<int> queuedIndex, readingIndex;
    qint64 readAt = -1;  // the read that takes the packets in `reading`
    int nextSecond = 1;
    auto write = [&](qint64 at, QByteArray& bytes, std::vector<int>& indices) {
        if (bytes.isEmpty())
            return;
        w.Write(at, CaptureDirection::Received, bytes);
        for (int k : indices)
            m.stampUs[std::size_t(k)] = at;
        bytes.clear();
        indices.clear();
    };
    // When a packet sent at `sent` is read: the first periodic read after it.
    qint64 lastRead = 0;
    int k = 0;
    auto readTime = [&](qint64 sent) {
        if (s.readMs == 0)
            return sent + 300;
        while (lastRead < sent) {
            ++k;
            const qint64 late = qint64(k * 7919 % 997) * s.lateMs;  // up to lateMs ms late, spread evenly
            lastRead = std::max(lastRead, qint64(k) * s.readMs * 1000 + late);
        }
        return lastRead;
    };
    auto take = [&](qint64 sent, const QByteArray& bytes, int index) {
        if (holdAt >= 0 && sent >= holdAt && sent < holdEnd) {
            queued += bytes;
            if (index >= 0)
                queuedIndex.push_back(index);
            return;
        }
        const qint64 at = readTime(sent);
        if (at != readAt)
            write(readAt, reading, readingIndex);
        readAt = at;
        reading += bytes;
        if (index >= 0)
            readingIndex.push_back(index);
    };
    for (int i = 0; i < n; ++i) {
        const qint64 sent = firstUs + std::llround(i * periodUs);
        if (holdAt >= 0 && sent >= holdEnd && !queued.isEmpty()) {
            write(readAt, reading, readingIndex);
            write(holdEnd, queued, queuedIndex);
            lastRead = std::max(lastRead, holdEnd);
        }
        if (s.lossAtS >= 0 && sent >= firstUs + s.lossAtS * 1e6 && sent < firstUs + (s.lossAtS + s.lossS) * 1e6)
            continue;  // the module lost it
        if (s.dropPerSecond && i % s.rate >= s.rate / 2 && i % s.rate < s.rate / 2 + s.dropPerSecond)
            continue;  // left out in the middle of each second
        if (sent >= firstUs + nextSecond * 1000000LL) {
            ++nextSecond;
            QByteArray other = QByteArray::fromHex("fe0000000000") + QByteArray::fromHex("f90048") + QByteArray::fromHex("fa0010");
            other[4] = char(settings.TransIndex);
            take(sent, other, -1);
        }
        QByteArray packet(2 + ChannelCountOf(s.mask), '\0');
        packet[0] = char(0xF8);
        std::array<std::uint8_t, 8> v{};
        int at = 2;
        for (int c = 0; c < 8; ++c)
            if (s.mask & (1u << c))
                packet[at++] = char(v[std::size_t(c)] = Value(i, c));
        const bool held = holdAt >= 0 && sent >= holdAt && sent < holdEnd;
        if (held && sent >= holdAt + qint64(s.queueS * 1e6))
            continue;  // the queue is full: lost
        m.sentUs.push_back(sent);
        m.stampUs.push_back(0);
        m.values.push_back(v);
        take(sent, packet, int(m.sentUs.size()) - 1);
    }
    write(readAt, reading, readingIndex);
    write(std::max(holdEnd, readAt), queued, queuedIndex);
    w.Close();
    return m;
}

// An EDF+ file's start, to the microsecond, in microseconds since the epoch.
qint64 EdfStartUnixUs(const EdfFile& e)
{
    const QDateTime start(QDate(e.hdr->startdate_year, e.hdr->startdate_month, e.hdr->startdate_day),
                          QTime(e.hdr->starttime_hour, e.hdr->starttime_minute, e.hdr->starttime_second));
    return start.toMSecsSinceEpoch() * 1000 + e.hdr->starttime_subsecond / 10;
}

// The local time, to the millisecond, as the CSV writes it.
QString LocalText(qint64 unixUs)
{
    return QDateTime::fromMSecsSinceEpoch(unixUs / 1000).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

} // namespace

class TestConvertCapture : public QObject {
    Q_OBJECT

private slots:
    void everySampleAtItsTime_data();
    void everySampleAtItsTime();
    void clockChangeOfTheZone_data();
    void clockChangeOfTheZone();
    void csvHoldsEveryArrival_data();
    void csvHoldsEveryArrival();
    void refusedOrNoted_data();
    void refusedOrNoted();
};

void TestConvertCapture::everySampleAtItsTime_data()
{
    QTest::addColumn<Scenario>("scenario");
    QTest::addColumn<int>("files");
    QTest::addColumn<double>("gapS");  // the gap each later file starts with

    QTest::newRow("300/s, I+II+III, steady") << Scenario{} << 1 << 0.0;
    QTest::newRow("50/s, all eight, steady") << Scenario{50, 30, 0xFF} << 1 << 0.0;
    QTest::newRow("150/s, 100 ppm slow") << Scenario{150, 120, 0x81, 100} << 1 << 0.0;
    QTest::newRow("100/s, 100 ppm fast") << Scenario{100, 120, 0x81, -100} << 1 << 0.0;
    QTest::newRow("300/s, 0.5 s queued, 3 s lost") << Scenario{300, 20, 0x07, 0, 5, 3.5, 0.5} << 2 << 3.0;
    QTest::newRow("300/s, 1.2 s queued, 3 s lost") << Scenario{300, 20, 0x07, 0, 5, 4.2, 1.2} << 2 << 3.0;
    QTest::newRow("50/s, 2 s queued, 3 s lost") << Scenario{50, 40, 0x07, 0, 10, 5, 2} << 2 << 3.0;
    QTest::newRow("300/s, held 10 s, nothing lost") << Scenario{300, 30, 0x07, 0, 5, 10, 10} << 1 << 0.0;
    Scenario bursty{300, 20, 0x07};
    bursty.readMs = 16;
    bursty.lateMs = 30;
    bursty.lossAtS = 10;
    bursty.lossS = 3;
    QTest::newRow("300/s, reads every 16 ms up to 30 ms late, 3 s lost by the module") << bursty << 2 << 3.0;
    bursty.rate = 100;
    QTest::newRow("100/s, reads every 16 ms up to 30 ms late, 3 s lost by the module") << bursty << 2 << 3.0;
    // A module 100 ppm fast outruns the nominal rate by 12 ms in the two
    // minutes the gap finder looks ahead, more than the 10 ms it loses.
    Scenario fast{300, 300, 0x07, -100};
    fast.lossAtS = 150;
    fast.lossS = 0.01;
    QTest::newRow("300/s, 100 ppm fast, 3 packets lost once") << fast << 2 << 0.01;
    // Ten losses, eleven files; each but the first and the last holds 292
    // (293, 146) samples, no whole number of 3-sample records: every one of
    // them is stored.
    Scenario dropping{300, 10, 0x07};
    dropping.dropPerSecond = 8;
    QTest::newRow("300/s, 8 packets lost every second") << dropping << 11 << 8 / 300.0;
    dropping.dropPerSecond = 7;
    QTest::newRow("300/s, 7 packets lost every second") << dropping << 11 << 7 / 300.0;
    dropping.rate = 150;
    dropping.dropPerSecond = 4;
    QTest::newRow("150/s, 4 packets lost every second") << dropping << 11 << 4 / 150.0;
}

// Through EDFlib's reader, every sample's time (its file's start plus its
// index over the rate) is within one sample period of when it was sent, its
// values are those sent, and nothing is left out but what EDF+ cannot hold.
void TestConvertCapture::everySampleAtItsTime()
{
    QFETCH(Scenario, scenario);
    QFETCH(int, files);
    QFETCH(double, gapS);

    QTemporaryDir dir;
    const Made made = MakeCapture(dir.filePath("run.tqcap"), scenario);
    QVERIFY(!made.sentUs.empty());
    const RunResult r = RunConvert({dir.filePath("run.tqcap")});
    QVERIFY2(r.exitCode == 0, r.err.constData());

    const double periodUs = 1e6 / scenario.rate;
    std::size_t next = 0;  // the next sample of the capture
    for (int k = 0; k < files; ++k) {
        const QString name = dir.filePath(k == 0 ? QStringLiteral("run.edf") : QStringLiteral("run-%1.edf").arg(k + 1));
        EdfFile e;
        QVERIFY2(ReadEdf(name, e), qPrintable(name));
        QCOMPARE(e.Rate(0), double(scenario.rate));
        if (k > 0) {
            QVERIFY2(!e.annotations.isEmpty() && e.annotations[0].startsWith("0.0000|gap "), qPrintable(e.annotations.join("; ")));
            // The gap to the millisecond the annotation is written to, within
            // a period of the arrivals (each is stamped when its read ends).
            const double told = e.annotations[0].section(' ', 1, 1).toDouble();
            QVERIFY2(e.annotations[0].section(' ', 1, 1).section('.', 1).size() == 3, qPrintable(e.annotations[0]));
            QVERIFY2(std::fabs(told - gapS) <= std::max(0.005, periodUs / 1e6), qPrintable(e.annotations[0]));
        }
        // A whole 100 us, the unit of the annotations' onsets: a reader that
        // compares them with the first record's start keeps the file's gap.
        QCOMPARE(e.hdr->starttime_subsecond % 1000, 0LL);
        const qint64 start = EdfStartUnixUs(e);
        // The last record may be filled up with copies of the last sample.
        std::size_t inFile = e.digital[0].size();
        for (const QString& a : e.annotations)
            if (a.contains("samples filled up"))
                inFile -= std::size_t(a.section('(', 1).section(' ', 0, 0).toInt());
        for (std::size_t j = 0; j < inFile; ++j, ++next) {
            QVERIFY(next < made.sentUs.size());
            const double at = double(start) + double(j) * periodUs;
            const double sent = double(StartUnixUs + made.sentUs[next]);
            // EDF+ runs at the nominal rate: a module's clock that is off
            // drifts away from it by its error.
            const double drift = std::fabs(scenario.driftPpm) * 1e-6 * double(made.sentUs[next]);
            if (std::fabs(at - sent) > periodUs + drift)
                QFAIL(qPrintable(QStringLiteral("%1, sample %2: %3 us in the file, sent at %4 us")
                                     .arg(name).arg(j).arg(at - StartUnixUs, 0, 'f', 0).arg(sent - StartUnixUs, 0, 'f', 0)));
            int s = 0;
            for (int c = 0; c < 8; ++c)
                if (scenario.mask & (1u << c))
                    QCOMPARE(e.digital[std::size_t(s++)][j], int(made.values[next][std::size_t(c)]));
        }
    }
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("run-%1.edf").arg(files + 1))));
    // Every sample, also those beyond a whole number of 3-sample records at
    // 150 and 300 per second.
    QCOMPARE(next, made.sentUs.size());
    QVERIFY2(r.out.contains(QStringLiteral("%1 of %1 samples stored in %2 file(s)").arg(made.sentUs.size()).arg(files).toUtf8()),
             r.out.constData());
}

void TestConvertCapture::clockChangeOfTheZone_data()
{
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QDateTime>("changeUtc");  // when the zone's offset changes (tz database)
    QTest::addColumn<Scenario>("scenario");    // the capture starts 10 s before it
    QTest::addColumn<int>("files");

    Scenario lost{300, 20, 0x07};
    lost.lossAtS = 9;
    lost.lossS = 3;
    const Scenario steady{300, 20, 0x07};
    const QDateTime berlinSpring(QDate(2026, 3, 29), QTime(1, 0), Qt::UTC);
    const QDateTime berlinAutumn(QDate(2026, 10, 25), QTime(1, 0), Qt::UTC);
    const QDateTime newYorkSpring(QDate(2026, 3, 8), QTime(7, 0), Qt::UTC);
    const QDateTime newYorkAutumn(QDate(2026, 11, 1), QTime(6, 0), Qt::UTC);
    QTest::newRow("Berlin, spring, 3 s lost across it") << "Europe/Berlin" << berlinSpring << lost << 2;
    QTest::newRow("Berlin, autumn, 3 s lost across it") << "Europe/Berlin" << berlinAutumn << lost << 2;
    QTest::newRow("New York, spring, 3 s lost across it") << "America/New_York" << newYorkSpring << lost << 2;
    QTest::newRow("New York, autumn, 3 s lost across it") << "America/New_York" << newYorkAutumn << lost << 2;
    QTest::newRow("Berlin, spring, nothing lost") << "Europe/Berlin" << berlinSpring << steady << 1;
}

// A capture across a change of the local zone's offset: each file starts at
// the local time its first sample was sent (02:00:05 does not exist on the
// spring day; 03:00:05 does), and a note says that the clock changed.
void TestConvertCapture::clockChangeOfTheZone()
{
    QFETCH(QString, zone);
    QFETCH(QDateTime, changeUtc);
    QFETCH(Scenario, scenario);
    QFETCH(int, files);

    const QTimeZone tz(zone.toUtf8());
    QVERIFY2(tz.isValid(), qPrintable(zone + " is not in the tz database (package tzdata)"));
    QTemporaryDir dir;
    const qint64 startUnixUs = (changeUtc.toMSecsSinceEpoch() - 10000) * 1000;
    const Made made = MakeCapture(dir.filePath("run.tqcap"), scenario, startUnixUs);
    const RunResult r = RunConvert({dir.filePath("run.tqcap")}, QString(), nullptr, zone);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY2(r.err.contains("the local time changed from"), r.err.constData());
    const double periodUs = 1e6 / scenario.rate;
    std::size_t next = 0;
    for (int k = 0; k < files; ++k) {
        const QString name = dir.filePath(k == 0 ? QStringLiteral("run.edf") : QStringLiteral("run-%1.edf").arg(k + 1));
        EdfFile e;
        QVERIFY2(ReadEdf(name, e), qPrintable(name));
        // The header's local date and time against the local time, in the
        // zone, at which the file's first sample was sent.
        const QDateTime sent = QDateTime::fromMSecsSinceEpoch((startUnixUs + made.sentUs[next]) / 1000, tz);
        // Both as plain calendar times, whatever this process's own zone.
        const QDateTime want(sent.date(), sent.time(), Qt::UTC);
        const QDateTime start(e.Start().date(), e.Start().time(), Qt::UTC);
        const double offUs = double(want.msecsTo(start)) * 1000 + double(e.hdr->starttime_subsecond % 10000) / 10
                             - double((startUnixUs + made.sentUs[next]) % 1000);
        QVERIFY2(std::fabs(offUs) <= periodUs, qPrintable(QStringLiteral("%1 starts at %2, its first sample was sent at %3")
                                                              .arg(name, start.toString(Qt::ISODateWithMs),
                                                                   want.toString(Qt::ISODateWithMs))));
        std::size_t inFile = e.digital[0].size();
        for (const QString& a : e.annotations)
            if (a.contains("samples filled up"))
                inFile -= std::size_t(a.section('(', 1).section(' ', 0, 0).toInt());
        next += inFile;
    }
    QCOMPARE(next, made.sentUs.size());
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("run-%1.edf").arg(files + 1))));
}

void TestConvertCapture::csvHoldsEveryArrival_data()
{
    QTest::addColumn<qint64>("startUnixUs");
    QTest::newRow("a burst after a hold") << StartUnixUs;
    QTest::newRow("across local midnight")
        << QDateTime(QDate(2026, 12, 16), QTime(23, 59, 52)).toMSecsSinceEpoch() * 1000;
}

// The CSV holds every sample that came in, at the local time it came in.
void TestConvertCapture::csvHoldsEveryArrival()
{
    QFETCH(qint64, startUnixUs);
    QTemporaryDir dir;
    const Made made = MakeCapture(dir.filePath("run.tqcap"), Scenario{300, 20, 0x85, 0, 5, 4.2, 1.2}, startUnixUs);
    const RunResult r = RunConvert({dir.filePath("run.tqcap"), "-o", dir.filePath("run.csv")});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QFile f(dir.filePath("run.csv"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    QCOMPARE(lines[0], QByteArray("time,index,I,III,RESP"));
    QCOMPARE(lines.size(), int(made.sentUs.size()) + 2);  // header, samples, nothing after the last LF
    for (std::size_t i = 0; i < made.sentUs.size(); ++i) {
        const QList<QByteArray> fields = lines[int(i) + 1].split(',');
        QCOMPARE(fields.size(), 5);
        QCOMPARE(QString::fromLatin1(fields[0]), LocalText(startUnixUs + made.stampUs[i]));
        QCOMPARE(fields[1].toLongLong(), qint64(i));
        QCOMPARE(fields[2].toInt(), int(made.values[i][0]));
        QCOMPARE(fields[3].toInt(), int(made.values[i][2]));
        QCOMPARE(fields[4].toInt(), int(made.values[i][7]));
    }
}

void TestConvertCapture::refusedOrNoted_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("args");  // after the capture
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");      // a part of stderr
    QTest::addColumn<int>("samples");       // in the summary when converted

    QTest::newRow("as captured") << "" << QStringList{} << 0 << "" << 3000;
    QTest::newRow("no configuration command") << "unconfigured" << QStringList{} << 1
                                              << "holds no configuration command" << 0;
    QTest::newRow("data before the configuration") << "data first" << QStringList{} << 0
                                                   << "data packet(s) before the first configuration command are left out"
                                                   << 3000;
    QTest::newRow("a later configuration changes the rate") << "reconfigured" << QStringList{} << 0
                                                            << "changes the rate or the channels" << 3000;
    QTest::newRow("the same configuration again") << "configured again" << QStringList{} << 0 << "" << 6000;
    QTest::newRow("last record cut short") << "truncated" << QStringList{} << 0
                                           << "the capture ends early (the last record is cut short)" << 2999;
    QTest::newRow("start in 1970: a damaged header") << "start 0" << QStringList{} << 1 << "is no date from 1985 to 2083" << 0;
    QTest::newRow("--log with a capture") << "" << QStringList{"--log", "x.log"} << 1 << "--log is for a .dat" << 0;
    QTest::newRow("--rate against the configured") << "" << QStringList{"--rate", "150"} << 0
                                                   << "--rate 150, but the capture's configuration command set 300" << 3000;
}

void TestConvertCapture::refusedOrNoted()
{
    QFETCH(QString, change);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QFETCH(int, samples);

    QTemporaryDir dir;
    const QString path = dir.filePath("run.tqcap");
    Scenario s{300, 10, 0x07};
    s.configure = change != "unconfigured";
    QVERIFY(!MakeCapture(path, s).sentUs.empty());
    QByteArray bytes;
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        bytes = f.readAll();
    }
    ModuleSettings settings;
    settings.TransIndex = 3;
    const QByteArray packet = QByteArray::fromHex("f8000102 03");
    auto record = [](qint64 us, CaptureDirection d, const QByteArray& b) {
        QByteArray r(13, '\0');
        qToLittleEndian<qint64>(us, r.data());
        r[8] = char(d);
        qToLittleEndian<quint32>(quint32(b.size()), r.data() + 9);
        return r + b;
    };
    if (change == "data first") {
        QByteArray early;
        for (int i = 0; i < 5; ++i)
            early += record(1000 + i, CaptureDirection::Received, packet);
        bytes.insert(Capture::HeaderSize, early);
    } else if (change == "reconfigured" || change == "configured again") {
        ModuleSettings other = settings;
        if (change == "reconfigured")
            other.TransIndex = 1;
        bytes += record(20000000, CaptureDirection::Sent, BuildConfigCommand(other));
        for (int i = 0; i < 3000; ++i)
            bytes += record(20010000 + i * 3333, CaptureDirection::Received, packet);
    } else if (change == "start 0") {
        bytes.replace(12, 8, QByteArray(8, '\0'));
    } else if (change == "truncated") {
        bytes.chop(2);
    }
    QVERIFY(WriteBytes(path, bytes));
    const RunResult r = RunConvert(QStringList{path, "-o", dir.filePath("out.csv")} + args, dir.path());
    QVERIFY2(r.exitCode == exitCode, r.err.constData());
    QVERIFY2(r.err.contains(said.toUtf8()), r.err.constData());
    if (samples)
        QVERIFY2(r.out.contains(QStringLiteral("%1 of %1 samples").arg(samples).toUtf8()), r.out.constData());
    else
        QVERIFY(!QFileInfo::exists(dir.filePath("out.csv")));
}

QTEST_GUILESS_MAIN(TestConvertCapture)
#include "tst_convert_capture.moc"
