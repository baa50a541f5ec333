// tq-convert as a user runs it: recordings saved with the recording library,
// the real program, and its output read back: EDF+ through EDFlib's reader,
// CSV parsed line by line, errors on standard error and the folder's names.

#include "ConvertTestSupport.h"

#include <sys/stat.h>

#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <sys/resource.h>

namespace {

const char* const Labels[8] = {"ECG I", "ECG II", "ECG III", "ECG aVR", "ECG aVL", "ECG aVF", "ECG C1", "Resp"};
const char* const Names[8] = {"I", "II", "III", "aVR", "aVL", "aVF", "C1", "RESP"};

// A gap: from sample `at` on, the times are `ms` later (and `ms2` more from
// `at2` on).
struct Gap {
    int at = -1;
    int ms = 0;
    int at2 = -1;
    int ms2 = 0;
    int operator()(int i) const { return (at >= 0 && i >= at ? ms : 0) + (at2 >= 0 && i >= at2 ? ms2 : 0); }
};

QString Onset(double seconds, const QString& text)
{
    return QStringLiteral("%1|%2").arg(seconds, 0, 'f', 4).arg(text);
}

} // namespace

Q_DECLARE_METATYPE(Gap)

class TestConvert : public QObject {
    Q_OBJECT

private slots:
    void edfRoundTrip_data();
    void edfRoundTrip();
    void edfOptions_data();
    void edfOptions();
    void csvRoundTrip_data();
    void csvRoundTrip();
    void errors_data();
    void errors();
    void failedWriteKeepsTheOldOutput_data();
    void failedWriteKeepsTheOldOutput();
    void logFoundByTheSaveNameRule();
    void help();
};

void TestConvert::edfRoundTrip_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("rate");       // the rate the samples were taken at
    QTest::addColumn<int>("startMs");    // first sample's time of day
    QTest::addColumn<int>("mask");       // recorded channels
    QTest::addColumn<Gap>("gap");
    QTest::addColumn<QStringList>("args");         // extra command line
    QTest::addColumn<QDateTime>("created");        // the log's line 2; invalid: no log
    QTest::addColumn<QDate>("startDate");          // expected EDF+ start date
    QTest::addColumn<int>("stored");               // samples in the EDF+ file
    QTest::addColumn<QStringList>("annotations");

    const int noon = 12 * 3600000;
    const QDateTime created(QDate(2026, 12, 16), QTime(12, 30, 0));
    const QDate day(2026, 12, 16);
    const QStringList none;
    QTest::newRow("1 sample, rate given") << 1 << 100 << noon + 250 << 0x01 << Gap{} << QStringList{"--rate", "100"}
                                          << created << day << 1 << none;
    QTest::newRow("2 samples, rate from the times") << 2 << 50 << noon << 0x03 << Gap{} << none << created << day << 2 << none;
    QTest::newRow("100000 samples, all eight, 300/s")
        << 100000 << 300 << noon - 400000 << 0xFF << Gap{} << none << created << day << 99999
        << QStringList{Onset(99998 / 300.0, "1 last sample(s) not stored")};
    QTest::newRow("100000 samples, 100/s") << 100000 << 100 << 3600000 << 0x07 << Gap{} << none << created << day << 100000 << none;
    QTest::newRow("one channel, C1") << 600 << 150 << noon + 7 << 0x40 << Gap{} << none << created << day << 600 << none;
    QTest::newRow("all eight, 50/s") << 1000 << 50 << noon << 0xFF << Gap{} << none << created << day << 1000 << none;
    QTest::newRow("a gap of 1.22 s") << 400 << 100 << noon << 0x01 << Gap{250, 1220} << none << created << day << 400
                                     << QStringList{Onset(2.5, "gap 1.22 s")};
    QTest::newRow("a gap at 300/s") << 3000 << 300 << noon << 0x83 << Gap{2000, 50} << none << created << day << 3000
                                    << QStringList{Onset(2000 / 300.0, "gap 0.05 s")};
    QTest::newRow("clock set back 5 s, then a gap") << 600 << 100 << noon << 0x01 << Gap{200, -5000, 450, 800} << none << created
                                                    << day << 600
                                                    << QStringList{Onset(2.0, "time back 4.99 s"), Onset(4.5, "gap 0.80 s")};
    QTest::newRow("midnight crossed") << 300 << 100 << 86399000 << 0x07 << Gap{} << none
                                      << QDateTime(QDate(2026, 12, 17), QTime(0, 0, 5)) << day << 300
                                      << QStringList{Onset(1.0, "midnight")};
    QTest::newRow("midnight crossed within a gap") << 300 << 100 << 86399000 << 0x07 << Gap{50, 3000} << none
                                                   << QDateTime(QDate(2026, 12, 17), QTime(0, 1)) << day << 300
                                                   << QStringList{Onset(0.5, "midnight"), Onset(0.5, "gap 3.00 s")};
    QTest::newRow("saved after midnight") << 500 << 100 << 86300000 << 0x01 << Gap{} << none
                                          << QDateTime(QDate(2026, 12, 17), QTime(0, 10)) << day << 500 << none;
    QTest::newRow("saved in the first second after midnight") << 500 << 100 << 86300000 << 0x01 << Gap{} << none
                                                              << QDateTime(QDate(2026, 12, 17), QTime(0, 0, 0, 400))
                                                              << day << 500 << none;
    QTest::newRow("short last record, 300/s") << 1001 << 300 << noon << 0x03 << Gap{} << none << created << day << 999
                                              << QStringList{Onset(998 / 300.0, "2 last sample(s) not stored")};
    QTest::newRow("short last record, 150/s") << 301 << 150 << noon << 0x03 << Gap{} << none << created << day << 300
                                              << QStringList{Onset(299 / 150.0, "1 last sample(s) not stored")};
    QTest::newRow("prime count, 100/s") << 101 << 100 << noon << 0x03 << Gap{} << none << created << day << 101 << none;
    QTest::newRow("design example: I, II, III at 100/s") << 2000 << 100 << noon << 0x07 << Gap{} << none << created
                                                         << day << 2000 << none;
    QTest::newRow("no log: date unknown") << 200 << 100 << noon << 0x01 << Gap{} << none << QDateTime() << QDate(1985, 1, 1)
                                          << 200 << none;
    QTest::newRow("--rate overrides the times") << 200 << 100 << noon << 0x01 << Gap{} << QStringList{"--rate", "50"}
                                                << created << day << 200 << none;
}

void TestConvert::edfRoundTrip()
{
    QFETCH(int, count);
    QFETCH(int, rate);
    QFETCH(int, startMs);
    QFETCH(int, mask);
    QFETCH(Gap, gap);
    QFETCH(QStringList, args);
    QFETCH(QDateTime, created);
    QFETCH(QDate, startDate);
    QFETCH(int, stored);
    QFETCH(QStringList, annotations);

    QTemporaryDir dir;
    const Recording rec = MakeRecording(count, rate, startMs, std::uint8_t(mask), gap);
    const QString dat = dir.filePath("rec.dat"), out = dir.filePath("rec.edf");
    QVERIFY(WriteDat(dat, rec));
    if (created.isValid())
        QVERIFY(WriteLog(dir.filePath("rec.log"), rec, created));

    const RunResult r = RunConvert(QStringList{dat, "-o", out} + args);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(FolderNames(dir.path()), created.isValid() ? QStringList({"rec.dat", "rec.edf", "rec.log"})
                                                        : QStringList({"rec.dat", "rec.edf"}));

    EdfFile e;
    QVERIFY2(ReadEdf(out, e), qPrintable(QStringLiteral("EDFlib error %1").arg(e.filetype)));
    QCOMPARE(e.filetype, EDFLIB_FILETYPE_EDFPLUS);
    const int expectedRate = args.contains("--rate") ? args[args.indexOf("--rate") + 1].toInt() : rate;
    QStringList labels;
    std::vector<int> channels;
    for (int c = 0; c < 8; ++c)
        if (mask & (1 << c)) {
            labels << Labels[c];
            channels.push_back(c);
        }
    QCOMPARE(e.labels, labels);
    for (int s = 0; s < e.hdr->edfsignals; ++s) {
        QCOMPARE(e.Rate(s), double(expectedRate));
        QCOMPARE(e.hdr->signalparam[s].dig_min, 0);
        QCOMPARE(e.hdr->signalparam[s].dig_max, 255);
        QCOMPARE(e.hdr->signalparam[s].phys_min, 0.0);
        QCOMPARE(e.hdr->signalparam[s].phys_max, 255.0);
        QCOMPARE(QString::fromLatin1(e.hdr->signalparam[s].physdimension).trimmed(), QStringLiteral("step"));
        QCOMPARE(int(e.digital[std::size_t(s)].size()), stored);
        const int c = channels[std::size_t(s)];
        for (int i = 0; i < stored; ++i)
            if (e.digital[std::size_t(s)][std::size_t(i)] != rec.samples[std::size_t(i)].Channels[c])
                QFAIL(qPrintable(QStringLiteral("%1, sample %2: %3 in the file, %4 recorded")
                                     .arg(labels[s]).arg(i).arg(e.digital[std::size_t(s)][std::size_t(i)])
                                     .arg(rec.samples[std::size_t(i)].Channels[c])));
    }
    QCOMPARE(e.Start(), QDateTime(startDate, QTime::fromMSecsSinceStartOfDay(startMs)));
    QCOMPARE(e.annotations, annotations);
    // Unknown patient in EDF+'s form; the equipment is the module.
    QCOMPARE(QString::fromLatin1(e.hdr->equipment).trimmed(), QStringLiteral("TQ31900"));
}

void TestConvert::edfOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<double>("gain");    // 0: physical = digital
    QTest::addColumn<double>("offset");
    QTest::addColumn<QString>("patient");
    QTest::addColumn<QString>("recording");

    QTest::newRow("defaults: the recorded channels") << QStringList{} << QStringList{"ECG I", "ECG II", "Resp"}
                                                     << "step" << 0.0 << 0.0 << "" << "";
    QTest::newRow("--channels picks and orders by channel") << QStringList{"--channels", "resp,II"}
                                                            << QStringList{"ECG II", "Resp"} << "step" << 0.0 << 0.0
                                                            << "" << "";
    QTest::newRow("--channels all: unrecorded ones as zeros")
        << QStringList{"--channels", "all"}
        << QStringList{"ECG I", "ECG II", "ECG III", "ECG aVR", "ECG aVL", "ECG aVF", "ECG C1", "Resp"} << "step" << 0.0
        << 0.0 << "" << "";
    QTest::newRow("--channels with the log's names") << QStringList{"--channels=VR,aVF"} << QStringList{"ECG aVR", "ECG aVF"}
                                                     << "step" << 0.0 << 0.0 << "" << "";
    QTest::newRow("--gain and --offset") << QStringList{"--gain", "3.90625", "--offset", "124"}
                                         << QStringList{"ECG I", "ECG II", "Resp"} << "uV" << 3.90625 << 124.0 << ""
                                         << "";
    QTest::newRow("--gain alone") << QStringList{"--gain", "2"} << QStringList{"ECG I", "ECG II", "Resp"} << "uV" << 2.0
                                  << 0.0 << "" << "";
    QTest::newRow("patient and recording texts") << QStringList{"--patient", "Jane Doe", "--recording", "bench run 3"}
                                                 << QStringList{"ECG I", "ECG II", "Resp"} << "step" << 0.0 << 0.0
                                                 << "Jane Doe" << "bench run 3";
}

void TestConvert::edfOptions()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, labels);
    QFETCH(QString, unit);
    QFETCH(double, gain);
    QFETCH(double, offset);
    QFETCH(QString, patient);
    QFETCH(QString, recording);

    QTemporaryDir dir;
    const Recording rec = MakeRecording(300, 100, 12 * 3600000, 0x83);
    const QString dat = dir.filePath("rec.dat"), out = dir.filePath("rec.edf");
    QVERIFY(WriteDat(dat, rec));
    QVERIFY(WriteLog(dir.filePath("rec.log"), rec, QDateTime(QDate(2026, 1, 2), QTime(13, 0))));
    const RunResult r = RunConvert(QStringList{dat, "-o", out} + args);
    QVERIFY2(r.exitCode == 0, r.err.constData());

    EdfFile e;
    QVERIFY(ReadEdf(out, e));
    QCOMPARE(e.labels, labels);
    for (int s = 0; s < e.hdr->edfsignals; ++s) {
        int c = 0;
        while (labels[s] != QLatin1String(Labels[c]))
            ++c;
        QCOMPARE(QString::fromLatin1(e.hdr->signalparam[s].physdimension).trimmed(), unit);
        for (int i = 0; i < 300; ++i) {
            const int step = rec.samples[std::size_t(i)].Channels[c];
            QCOMPARE(e.digital[std::size_t(s)][std::size_t(i)], step);
            // The header holds the physical range in 8 characters: a few
            // parts per million.
            const double expected = gain ? (step - offset) * gain : double(step);
            const double got = e.physical[std::size_t(s)][std::size_t(i)];
            if (std::fabs(got - expected) > 1e-4 * std::max(1.0, std::fabs(gain * 255)))
                QFAIL(qPrintable(QStringLiteral("%1 sample %2: %3, not %4").arg(labels[s]).arg(i).arg(got).arg(expected)));
        }
    }
    // EDF+ patient field: code, sex, birthdate, name; "X" for unknown.
    QCOMPARE(QString::fromLatin1(e.hdr->patient_name).trimmed(), patient.isEmpty() ? QString("X") : patient);
    QCOMPARE(QString::fromLatin1(e.hdr->recording_additional).trimmed(), recording);
}

void TestConvert::csvRoundTrip_data()
{
    QTest::addColumn<int>("startMs");
    QTest::addColumn<QDateTime>("created");  // invalid: no log
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("firstTime");
    QTest::addColumn<int>("dayChangesAt");   // -1: none
    QTest::addColumn<double>("gain");
    QTest::addColumn<double>("offset");

    QTest::newRow("with the log's date") << 12 * 3600000 + 5 << QDateTime(QDate(2026, 12, 16), QTime(13, 0)) << QStringList{}
                                         << "time,index,I,II,RESP" << "2026-12-16T12:00:00.005" << -1 << 0.0 << 0.0;
    QTest::newRow("without a log: time only") << 9 * 3600000 << QDateTime() << QStringList{} << "time,index,I,II,RESP"
                                              << "09:00:00.000" << -1 << 0.0 << 0.0;
    QTest::newRow("midnight: the date moves on") << 86399000 << QDateTime(QDate(2027, 1, 1), QTime(0, 0, 30)) << QStringList{}
                                                 << "time,index,I,II,RESP" << "2026-12-31T23:59:59.000" << 100 << 0.0 << 0.0;
    QTest::newRow("microvolts") << 12 * 3600000 << QDateTime(QDate(2026, 12, 16), QTime(13, 0))
                                << QStringList{"--gain", "2.5", "--offset", "124"}
                                << "time,index,I (uV),II (uV),RESP (uV)" << "2026-12-16T12:00:00.000" << -1 << 2.5 << 124.0;
    QTest::newRow("one channel picked") << 12 * 3600000 << QDateTime(QDate(2026, 12, 16), QTime(13, 0))
                                        << QStringList{"--channels", "aVF"} << "time,index,aVF"
                                        << "2026-12-16T12:00:00.000" << -1 << 0.0 << 0.0;
}

void TestConvert::csvRoundTrip()
{
    QFETCH(int, startMs);
    QFETCH(QDateTime, created);
    QFETCH(QStringList, args);
    QFETCH(QString, header);
    QFETCH(QString, firstTime);
    QFETCH(int, dayChangesAt);
    QFETCH(double, gain);
    QFETCH(double, offset);

    QTemporaryDir dir;
    const int n = 250;
    const Recording rec = MakeRecording(n, 100, startMs, 0x83);
    const QString dat = dir.filePath("rec.dat"), out = dir.filePath("rec.csv");
    QVERIFY(WriteDat(dat, rec));
    if (created.isValid())
        QVERIFY(WriteLog(dir.filePath("rec.log"), rec, created));
    const RunResult r = RunConvert(QStringList{dat, "-o", out} + args);
    QVERIFY2(r.exitCode == 0, r.err.constData());

    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY(!text.contains('\r'));
    QVERIFY(text.endsWith('\n'));
    const QList<QByteArray> lines = text.chopped(1).split('\n');
    QCOMPARE(lines.size(), n + 1);
    QCOMPARE(QString::fromLatin1(lines[0]), header);
    const QStringList columns = header.split(',').mid(2);

    QDateTime first = QDateTime::fromString(firstTime, Qt::ISODateWithMs);
    const bool dated = firstTime.contains('T');
    for (int i = 0; i < n; ++i) {
        const QStringList fields = QString::fromLatin1(lines[i + 1]).split(',');
        QCOMPARE(fields.size(), 2 + columns.size());
        // Expected time: the sample's time of day, on the day it falls on.
        const int ms = MsOfDay(rec.samples[std::size_t(i)].TimeOfDay);
        QDate d = dated ? first.date() : QDate();
        if (dayChangesAt >= 0 && i >= dayChangesAt)
            d = d.addDays(1);
        const QString time = QTime::fromMSecsSinceStartOfDay(ms).toString("HH:mm:ss.zzz");
        QCOMPARE(fields[0], dated ? d.toString(Qt::ISODate) + 'T' + time : time);
        QCOMPARE(fields[1].toInt(), i);
        for (int k = 0; k < columns.size(); ++k) {
            const QString name = columns[k].section(' ', 0, 0);
            int c = 0;
            while (QLatin1String(Names[c]) != name)
                ++c;
            const int step = rec.samples[std::size_t(i)].Channels[c];
            if (gain)
                QCOMPARE(fields[2 + k].toDouble(), (step - offset) * gain);
            else
                QCOMPARE(fields[2 + k], QString::number(step));
        }
    }
    if (!firstTime.isEmpty())
        QCOMPARE(QString::fromLatin1(lines[1].split(',')[0]), firstTime);
}

void TestConvert::errors_data()
{
    QTest::addColumn<QByteArray>("dat");       // content of in.dat; "-" for none
    QTest::addColumn<QStringList>("args");     // after in.dat; OUT stands for the output
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");      // part of the one stderr line

    auto datOf = [](const Recording& r) {
        QByteArray b(16, '\0');
        b[8] = 5;
        for (const TSampleRecord& s : r.samples) {
            char rec[16];
            EncodeRecord(s, rec);
            b.append(rec, 16);
        }
        return b;
    };
    QByteArray notMarked(16 * 3, '\0');
    notMarked[8] = 4;
    QByteArray headerOnly(16, '\0');
    headerOnly[8] = 5;
    const QByteArray good = datOf(MakeRecording(100, 100, 3600000, 0x01));
    Recording still = MakeRecording(10, 100, 3600000, 0x01);
    for (auto& s : still.samples)
        s.TimeOfDay = still.samples[0].TimeOfDay;

    QTest::newRow("missing file") << QByteArray("-") << QStringList{"-o", "OUT.edf"} << 1 << "No such file";
    // Nobody writes to the FIFO: an open or a read that waited would hang.
    QTest::newRow("input is a FIFO") << QByteArray("fifo") << QStringList{"-o", "OUT.edf"} << 1 << "Not a regular file";
    QTest::newRow("input is a folder") << QByteArray("dir") << QStringList{"-o", "OUT.edf"} << 1 << "Not a regular file";
    QTest::newRow("not a recording: mark 4") << notMarked << QStringList{"-o", "OUT.edf"} << 1 << "Invalid File Type";
    QTest::newRow("not a recording: 15 bytes") << QByteArray(15, '\5') << QStringList{"-o", "OUT.csv"} << 1
                                               << "Invalid File Type";
    QTest::newRow("no samples") << headerOnly << QStringList{"-o", "OUT.edf"} << 1 << "holds no samples";
    QTest::newRow("1 sample, no --rate") << datOf(MakeRecording(1, 100, 0, 0x01)) << QStringList{"-o", "OUT.edf"} << 1
                                         << "fewer than two samples; give --rate";
    QTest::newRow("all times equal, no --rate") << datOf(still) << QStringList{"-o", "OUT.csv"} << 1
                                                << "do not advance; give --rate";
    QTest::newRow("times at no module rate") << datOf(MakeRecording(100, 210, 0, 0x01)) << QStringList{"-o", "OUT.edf"}
                                             << 1 << "give --rate";
    QTest::newRow("too few samples for a record at 300/s") << datOf(MakeRecording(2, 300, 0, 0x01))
                                                           << QStringList{"-o", "OUT.edf"} << 1 << "export to CSV";
    QTest::newRow("output folder missing") << good << QStringList{"-o", "nowhere/OUT.edf"} << 1 << "cannot write";
    QTest::newRow("output folder is a file") << good << QStringList{"-o", "in.dat/OUT.csv"} << 1 << "cannot write";
    QTest::newRow("output is a folder") << good << QStringList{"-o", "afolder.edf"} << 1 << "cannot write";
    QTest::newRow("output is the recording itself") << good << QStringList{"-o", "in.dat", "--rate", "100"} << 2
                                             << "must end in .edf or .csv";
    QTest::newRow("output name without a known ending") << good << QStringList{"-o", "OUT.txt"} << 2 << ".edf or .csv";
    QTest::newRow("--rate not a module rate") << good << QStringList{"--rate", "200"} << 2 << "50, 100, 150 or 300";
    QTest::newRow("unknown channel") << good << QStringList{"--channels", "I,V5"} << 2 << "V5";
    QTest::newRow("gain zero") << good << QStringList{"--gain", "0"} << 2 << "--gain";
    QTest::newRow("unknown option") << good << QStringList{"--frobnicate"} << 2 << "--frobnicate";
    QTest::newRow("--log that is not a log") << good << QStringList{"--log", "in.dat", "-o", "OUT.edf"} << 1
                                             << "File created";
}

void TestConvert::errors()
{
    QFETCH(QByteArray, dat);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    QTemporaryDir dir;
    if (dat == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("in.dat")).constData(), 0644), 0);
    } else if (dat == "dir") {
        QVERIFY(QDir(dir.path()).mkdir("in.dat"));
    } else if (dat != "-") {
        QFile f(dir.filePath("in.dat"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(dat);
    }
    QVERIFY(QDir(dir.path()).mkdir("afolder.edf"));
    const QStringList before = FolderNames(dir.path());

    const RunResult r = RunConvert(QStringList{"in.dat"} + args, dir.path());
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY(r.out.isEmpty());
    QVERIFY2(r.err.endsWith('\n') && r.err.count('\n') == 1, r.err.constData());
    QVERIFY2(r.err.startsWith("tq-convert: ") && r.err.contains(message.toUtf8()), r.err.constData());
    // Nothing written: not the output, not a temporary file.
    QCOMPARE(FolderNames(dir.path()), before);
    QVERIFY(QFileInfo(dir.filePath("afolder.edf")).isDir());
}

void TestConvert::failedWriteKeepsTheOldOutput_data()
{
    QTest::addColumn<QString>("output");
    QTest::newRow("EDF+") << "out.edf";
    QTest::newRow("CSV") << "out.csv";
}

// A write that fails half-way (here: a file size limit, as a full disk)
// leaves the earlier file under the output name as it was.
void TestConvert::failedWriteKeepsTheOldOutput()
{
    QFETCH(QString, output);
    QTemporaryDir dir;
    const Recording rec = MakeRecording(20000, 300, 3600000, 0xFF);
    QVERIFY(WriteDat(dir.filePath("rec.dat"), rec));
    const QByteArray old = "an earlier conversion\n";
    {
        QFile f(dir.filePath(output));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(old);
    }
    const QStringList before = FolderNames(dir.path());
    const RunResult r = RunConvert({"rec.dat", "-o", output}, dir.path(), [] {
        // Writes past 64 KiB fail with EFBIG instead of killing the process.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{65536, 65536};
        ::setrlimit(RLIMIT_FSIZE, &lim);
    });
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.startsWith("tq-convert: cannot write") && r.err.count('\n') == 1, r.err.constData());
    QCOMPARE(FolderNames(dir.path()), before);
    QFile f(dir.filePath(output));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), old);
}

// Without -o the output is REC.edf; the log is found by the save's rule
// (data file = log name less its last four characters, plus ".dat"), so
// "run1.lg" belongs to "run.dat".
void TestConvert::logFoundByTheSaveNameRule()
{
    QTemporaryDir dir;
    const Recording rec = MakeRecording(200, 100, 10 * 3600000, 0x01);
    QVERIFY(WriteDat(dir.filePath("run.dat"), rec));
    QVERIFY(WriteLog(dir.filePath("run1.lg"), rec, QDateTime(QDate(2025, 6, 30), QTime(11, 0))));
    QVERIFY(WriteBytes(dir.filePath("run2.lg"), "not a log\r\n"));

    const RunResult r = RunConvert({"run.dat"}, dir.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY(r.err.isEmpty());
    EdfFile e;
    QVERIFY(ReadEdf(dir.filePath("run.edf"), e));
    QCOMPARE(e.Start(), QDateTime(QDate(2025, 6, 30), QTime(10, 0)));

    // Without any log the date is unknown, and the user is told.
    QVERIFY(QFile::remove(dir.filePath("run1.lg")));
    const RunResult again = RunConvert({"run.dat", "-o", "again.edf"}, dir.path());
    QCOMPARE(again.exitCode, 0);
    QVERIFY2(again.err.contains("the date is unknown"), again.err.constData());
    EdfFile e2;
    QVERIFY(ReadEdf(dir.filePath("again.edf"), e2));
    QCOMPARE(e2.Start().date(), QDate(1985, 1, 1));
}

void TestConvert::help()
{
    const RunResult r = RunConvert({"--help"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.startsWith("Usage: tq-convert REC.dat"));
    // How to find the gain from the calibration rectangle.
    QVERIFY(r.out.contains("1 mV rectangle"));
    QVERIFY(r.out.contains("gain = 1000 / (top - bottom)"));
}

QTEST_GUILESS_MAIN(TestConvert)
#include "tst_convert.moc"
