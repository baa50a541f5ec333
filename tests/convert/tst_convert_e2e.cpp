// The whole road: the simulator sends at its real pace, the window takes the
// packets in on the real serial port with the real clock, Stop saves the
// .dat/.log pair, and tq-convert, told nothing but the file, writes an EDF+
// file that EDFlib's reader finds to hold exactly the simulator's samples at
// the module's rate, dated by the log and timed by the first sample.

#include "ConvertTestSupport.h"
#include "MemoryProbe.h"
#include "RealPortFixture.h"

#include <QTemporaryDir>

#include "Converter.h"

namespace {

// The most memory a conversion added to this process at any moment, in KiB.
long ConvertPeakKb(const ConvertOptions& options, ConvertResult& result)
{
    return testsupport::PeakAddedKb([&] { result = Convert(options); });
}

} // namespace

class TestConvertEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void simulatorToEdf_data();
    void simulatorToEdf();
    void captureOfAnHour();
    void packetsDroppedEverySecond();
};

void TestConvertEndToEnd::simulatorToEdf_data()
{
    QTest::addColumn<int>("transIndex");  // the setup panel's rate choice
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("count");

    QTest::newRow("design example: I, II, III at 100/s") << 1 << 100 << 0x07 << 300;
    // No whole number of 3-sample records: the last is filled up, and holds
    // the last sample all the same.
    QTest::newRow("all eight at 300/s") << 3 << 300 << 0xFF << 901;
}

void TestConvertEndToEnd::simulatorToEdf()
{
    QFETCH(int, transIndex);
    QFETCH(int, rate);
    QFETCH(int, mask);
    QFETCH(int, count);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("ttyCONV0");
    const QString sent = dir.filePath("sent.bin");
    SimProcess sim;
    QVERIFY(sim.Start(link, {"--count", QString::number(count), "--record", sent, "--seed", "11"}));

    // The window as the program builds it, with the real clock.
    ScriptedDialogs dialogs;
    SystemClock clock;
    QtComPort port;
    TFormPlatform p;
    p.dialogs = &dialogs;
    p.clock = &clock;
    p.port = &port;
    p.listPorts = [&] { return QStringList{link}; };
    p.makePrinter = [] { return std::make_unique<QPrinter>(QPrinter::HighResolution); };
    p.locale = QLocale::c();
    auto form = std::make_unique<TForm1>(p);
    form->show();
    TForm1& f = *form;

    QTest::mouseClick(f.SetupButton, Qt::LeftButton);
    for (int k = 1; k <= 8; ++k)
        f.ChannelCheckBox(k)->setChecked(mask & (1 << (k - 1)));
    f.TransBox->SetItemIndex(transIndex);
    f.ComSetupBox->setEditText(link);
    const QDate before = QDate::currentDate();
    // The simulator answers the configuration at once, and what comes off
    // the line before "Read" is not recorded: it is held until the run is on.
    QCOMPARE(::kill(pid_t(sim.process.processId()), SIGSTOP), 0);
    QTest::mouseClick(f.SetupOKButton, Qt::LeftButton);
    QTest::mouseClick(f.ReadButton, Qt::LeftButton);
    QCOMPARE(::kill(pid_t(sim.process.processId()), SIGCONT), 0);
    QTRY_COMPARE_WITH_TIMEOUT(f.PacketCount(), count, 60000);

    // Stop, Yes, a name: the pair is saved.
    dialogs.confirmAnswers.enqueue(true);
    dialogs.fileAnswers.enqueue(dir.filePath("run.log"));
    QTest::mouseClick(f.ReadButton, Qt::LeftButton);
    QVERIFY(QFileInfo::exists(dir.filePath("run.dat")));
    QVERIFY(QFileInfo::exists(dir.filePath("run.log")));
    const QDate after = QDate::currentDate();
    QVERIFY(sim.Stop(SIGTERM));
    form.reset();

    // What the simulator sent: F8, a byte not read, one byte per selected
    // channel; the window keeps them as the record's first channel bytes.
    int selected = 0;
    for (int c = 0; c < 8; ++c)
        selected += (mask >> c) & 1;
    const int size = 2 + selected;
    const QByteArray bytes = ReadAll(sent);
    QCOMPARE(bytes.size(), qsizetype(count) * size);
    auto sentByte = [&](int i, int c) { return c < selected ? std::uint8_t(bytes[i * size + 2 + c]) : std::uint8_t(0); };

    const RunResult r = RunConvert({"run.dat"}, dir.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    EdfFile e;
    QVERIFY(ReadEdf(dir.filePath("run.edf"), e));
    QCOMPARE(e.filetype, EDFLIB_FILETYPE_EDFPLUS);

    static const char* const labels[8] = {"ECG I", "ECG II", "ECG III", "ECG aVR", "ECG aVL", "ECG aVF", "ECG C1", "Resp"};
    // The channels the simulator filled (a signal that is zero throughout
    // is left out, as no recorded channel is).
    int s = 0;
    for (int c = 0; c < 8; ++c) {
        bool nonZero = false;
        for (int i = 0; i < count; ++i)
            nonZero |= sentByte(i, c) != 0;
        if (!nonZero)
            continue;
        QVERIFY(s < e.labels.size());
        QCOMPARE(e.labels[s], QString(labels[c]));
        QCOMPARE(e.Rate(s), double(rate));
        const std::vector<int>& d = e.digital[std::size_t(s)];
        // Every sample; past them, copies of the last that fill up the last
        // record.
        QVERIFY2(int(d.size()) >= count, qPrintable(QStringLiteral("%1 of %2 samples").arg(d.size()).arg(count)));
        for (int i = 0; i < int(d.size()); ++i)
            if (d[std::size_t(i)] != sentByte(std::min(i, count - 1), c))
                QFAIL(qPrintable(QStringLiteral("%1 sample %2: %3 in the EDF+ file, %4 sent")
                                     .arg(labels[c]).arg(i).arg(d[std::size_t(i)]).arg(sentByte(std::min(i, count - 1), c))));
        ++s;
    }
    QCOMPARE(s, e.labels.size());

    // Start: the day of the run and when the module sent the first sample.
    // No sample is placed after the time it was taken in (stamped to the
    // millisecond); the first is placed no more than the reads' lateness
    // before it.
    QFile dat(dir.filePath("run.dat"));
    QVERIFY(dat.open(QIODevice::ReadOnly));
    TSampleRecord first;
    QVERIFY(dat.seek(16) && ReadRecord(dat, first));
    const QDateTime start = e.Start();
    const double startMs = start.time().msecsSinceStartOfDay() + (e.hdr->starttime_subsecond % 10000) / 10000.0;
    const int firstMs = MsOfDay(first.TimeOfDay);
    QVERIFY2(startMs <= firstMs + 1 && startMs >= firstMs - 100,
             qPrintable(QStringLiteral("starts at %1, first sample at %2").arg(startMs).arg(firstMs)));
    QVERIFY(dat.seek(16));
    for (int i = 0; i < count; ++i) {
        TSampleRecord rec;
        QVERIFY(ReadRecord(dat, rec));
        const double placed = startMs + i * 1000.0 / rate;
        int stamped = MsOfDay(rec.TimeOfDay);
        if (stamped < firstMs - 43200000)
            stamped += 86400000;  // past midnight
        if (placed > stamped + 1)
            QFAIL(qPrintable(QStringLiteral("sample %1 placed at %2 ms, taken in at %3 ms").arg(i).arg(placed).arg(stamped)));
    }
    QVERIFY2(start.date() == before || start.date() == after, qPrintable(start.toString(Qt::ISODate)));
    if (!e.annotations.isEmpty())
        qInfo("annotations: %s", qPrintable(e.annotations.join("; ")));
}

// An hour of the simulator at 300 per second, all eight channels, sent as
// fast as the port takes it and captured by tq-link: tq-convert writes every
// sample the simulator recorded sending, and the memory it needs is that of
// a capture of ten minutes.
void TestConvertEndToEnd::captureOfAnHour()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    struct Run {
        int count;
        QString name;
    };
    long rssKb[2] = {0, 0};
    int k = 0;
    for (const Run& run : {Run{180000, "ten minutes"}, Run{1080000, "hour"}}) {
        const QString link = dir.filePath("ttyTQ" + QString::number(run.count));
        const QString sent = dir.filePath(run.name + ".sent");
        const QString capture = dir.filePath(run.name + ".tqcap");
        SimProcess sim;
        QVERIFY(sim.Start(link, {"--fast", "--count", QString::number(run.count), "--record", sent, "--seed", "5"}));
        QProcess link_;
        link_.start(QStringLiteral(TQ_LINK_BINARY), {link, "--config", "rate=300,channels=all", "--capture", capture});
        QVERIFY(link_.waitForStarted(10000));
        // tq-link's line a second counts the data packets in.
        QByteArray out;
        auto counted = [&] {
            out += link_.readAllStandardOutput();
            const int at = out.lastIndexOf(" data ");
            return at < 0 ? 0 : out.mid(at + 6, out.indexOf(' ', at + 6) - at - 6).toInt();
        };
        QTRY_COMPARE_WITH_TIMEOUT(counted(), run.count, 300000);
        ::kill(pid_t(link_.processId()), SIGINT);
        QVERIFY(link_.waitForFinished(30000));
        QCOMPARE(link_.exitCode(), 0);
        QVERIFY(sim.Stop(SIGTERM));

        const QString edf = dir.filePath(run.name + ".edf");
        ConvertOptions options;
        options.input = capture;
        options.output = edf;
        ConvertResult result;
        rssKb[k++] = ConvertPeakKb(options, result);
        QVERIFY2(result.ok, qPrintable(result.error));
        QVERIFY2(result.summary.contains(QStringLiteral("%1 of %1 samples stored in 1 file(s) at 300 per second, 8 channel(s), 0 gap(s)")
                                             .arg(run.count)),
                 qPrintable(result.summary));

        // Every sample the simulator sent, in order, on all eight signals.
        const QByteArray bytes = ReadAll(sent);
        QCOMPARE(bytes.size(), qsizetype(run.count) * 10);
        EdfFile e;
        QVERIFY(ReadEdf(edf, e));
        QCOMPARE(e.labels.size(), 8);
        for (int c = 0; c < 8; ++c) {
            const std::vector<int>& d = e.digital[std::size_t(c)];
            QCOMPARE(int(d.size()), run.count);
            for (int i = 0; i < run.count; ++i)
                if (d[std::size_t(i)] != std::uint8_t(bytes[qsizetype(i) * 10 + 2 + c]))
                    QFAIL(qPrintable(QStringLiteral("%1, signal %2, sample %3: %4 in the file, %5 sent")
                                         .arg(run.name).arg(c).arg(i).arg(d[std::size_t(i)])
                                         .arg(std::uint8_t(bytes[qsizetype(i) * 10 + 2 + c]))));
        }
        QCOMPARE(double(e.hdr->file_duration) / EDFLIB_TIME_DIMENSION, run.count / 300.0);
        QFile::remove(sent);
        QFile::remove(capture);
        QFile::remove(edf);
    }
    // Six times the samples, not a byte per sample more: 900000 samples
    // more held in any form would take megabytes.
    qInfo("memory taken by the conversion at its peak: %ld KiB for ten minutes, %ld KiB for an hour", rssKb[0], rssKb[1]);
    QVERIFY(rssKb[0] > 0);
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the address sanitizer keeps freed memory in quarantine: no measure of what the conversion holds");
#endif
    QVERIFY2(rssKb[1] - rssKb[0] < 900000 / 1024,
             qPrintable(QStringLiteral("%1 KiB for ten minutes, %2 KiB for an hour").arg(rssKb[0]).arg(rssKb[1])));
}

// The simulator leaves out 8 packets a second: tq-link captures the rest,
// tq-convert splits them at the gaps, and every file holds every sample of
// its stretch, also the 1 or 2 beyond a whole number of 3-sample records.
void TestConvertEndToEnd::packetsDroppedEverySecond()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("ttyDROP0");
    const QString sent = dir.filePath("sent.bin");
    const QString capture = dir.filePath("run.tqcap");
    SimProcess sim;
    QVERIFY(sim.Start(link, {"--drop-packets", "8", "--record", sent, "--seed", "3"}));
    // Ten seconds of it; the simulator's record holds what was sent after
    // that too.
    QProcess tq;
    tq.start(QStringLiteral(TQ_LINK_BINARY), {link, "--config", "rate=300,channels=all", "--capture", capture,
                                              "--duration", "10"});
    QVERIFY(tq.waitForStarted(10000));
    QVERIFY(tq.waitForFinished(120000));
    QCOMPARE(tq.exitCode(), 0);
    QVERIFY(sim.Stop(SIGTERM));

    const RunResult r = RunConvert({"run.tqcap"}, dir.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QByteArray summary = r.out.mid(r.out.lastIndexOf('\n', r.out.size() - 2) + 1);
    const int count = summary.left(summary.indexOf(' ')).toInt();
    QVERIFY2(count > 0 && summary.startsWith(QStringLiteral("%1 of %1 samples stored in").arg(count).toUtf8()),
             r.out.constData());
    const QByteArray bytes = ReadAll(sent);
    QVERIFY(bytes.size() >= qsizetype(count) * 10);
    // The files in turn, without their filling up: the simulator's samples
    // in order.
    int next = 0;
    for (int k = 0;; ++k) {
        const QString name = dir.filePath(k == 0 ? QStringLiteral("run.edf") : QStringLiteral("run-%1.edf").arg(k + 1));
        if (!QFileInfo::exists(name))
            break;
        EdfFile e;
        QVERIFY2(ReadEdf(name, e), qPrintable(name));
        int inFile = int(e.digital[0].size());
        for (const QString& a : e.annotations)
            if (a.contains("samples filled up"))
                inFile -= a.section('(', 1).section(' ', 0, 0).toInt();
        if (k > 0)
            QVERIFY2(!e.annotations.isEmpty() && e.annotations[0].startsWith("0.0000|gap "), qPrintable(e.annotations.join("; ")));
        for (int c = 0; c < 8; ++c)
            for (int i = 0; i < inFile; ++i)
                if (e.digital[std::size_t(c)][std::size_t(i)] != std::uint8_t(bytes[qsizetype(next + i) * 10 + 2 + c]))
                    QFAIL(qPrintable(QStringLiteral("%1, signal %2, sample %3: not the one sent").arg(name).arg(c).arg(i)));
        next += inFile;
    }
    QCOMPARE(next, count);
}

QTEST_MAIN(TestConvertEndToEnd)
#include "tst_convert_e2e.moc"
