// tq-convert as a user runs it: recordings saved with the recording library,
// the real program, and its output read back: EDF+ through EDFlib's reader,
// CSV parsed line by line, errors on standard error and the folder's names.

#include "ConvertTestSupport.h"

#include <sys/stat.h>

#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#include <algorithm>
#include <csignal>

#include <sys/resource.h>

namespace {

// Indexed by channel number, the same number that picks a bit in a row's mask and an entry in a
// sample's Channels. Mask 0x83 therefore means ECG I, ECG II and Resp. The order must stay as it
// is, and edfOptions() searches the table without an end check, so a label expected there has to
// be listed here.
const char* const Labels[8] = {"ECG I", "ECG II", "ECG III", "ECG aVR", "ECG aVL", "ECG aVF", "ECG C1", "Resp"};
// The names the CSV header uses, in the same channel order as Labels. csvRoundTrip() searches this
// table without a bound too, so a column name in its rows must match an entry exactly, case
// included.
const char* const Names[8] = {"I", "II", "III", "aVR", "aVL", "aVF", "C1", "RESP"};

// A gap: from sample `at` on, the times are `ms` later (and `ms2` more from
// `at2` on).
struct Gap {
    // A negative index switches that step off, so a default Gap{} delays nothing. Index 0 would be
    // a real step that shifts the whole recording.
    int at = -1;
    // May be negative: the times then jump back, which is how a row sets the clock back.
    int ms = 0;
    int at2 = -1;
    int ms2 = 0;
    // Gives the total delay of sample i, so the two steps add up. With Gap{200, -5000, 450, 800},
    // sample 199 gets 0 ms, samples 200 to 449 get -5000 and those from 450 on get -4200.
    // MakeRecording() takes it as a callable, just as it takes the lambda in
    // killedRunLeavesNothing().
    int operator()(int i) const { return (at >= 0 && i >= at ? ms : 0) + (at2 >= 0 && i >= at2 ? ms2 : 0); }
};

// Four decimals is the precision the comparison works with: Onset(0, "gap 3.000 s") gives
// "0.0000|gap 3.000 s". Expected and read annotations share this shape, so SameAnnotation() can
// split both at the first bar.
QString Onset(double seconds, const QString& text)
{
    return QStringLiteral("%1|%2").arg(seconds, 0, 'f', 4).arg(text);
}

// "onset|text" pairs alike: the same text, the onsets within EDF+'s
// resolution (they count from a start that has finer steps).
bool SameAnnotation(const QString& got, const QString& want)
{
    // The text is everything after the first bar and must match exactly. The onset may differ by
    // one step of 0.0001 s; the extra half step keeps rounding in the doubles from failing a
    // difference of exactly one step.
    return got.section('|', 1) == want.section('|', 1)
           && std::fabs(got.section('|', 0, 0).toDouble() - want.section('|', 0, 0).toDouble()) <= 0.00015;
}

} // namespace

// QTest keeps the cells of a data table by their meta type, so Gap needs one to serve as a column.
// The macro specializes a Qt template and has to stand at global scope, after the unnamed
// namespace is closed.
Q_DECLARE_METATYPE(Gap)

class TestConvert : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls the slots in the order declared here. A slot ending in _data is no test: it
    // fills the table first, and the test of the same name then runs once for every row, each time
    // with a temporary folder of its own.
    void edfRoundTrip_data();
    void edfRoundTrip();
    void clockChangeOfTheZone_data();
    void clockChangeOfTheZone();
    void edfOptions_data();
    void edfOptions();
    void csvRoundTrip_data();
    void csvRoundTrip();
    void errors_data();
    void errors();
    void longestOutputName_data();
    void longestOutputName();
    void failedWriteKeepsTheOldOutput_data();
    void failedWriteKeepsTheOldOutput();
    void existingOutputRefused_data();
    void existingOutputRefused();
    void forceKeepsTheMode();
    void killedRunLeavesNothing_data();
    void killedRunLeavesNothing();
    void notesOnStderr_data();
    void notesOnStderr();
    void csvDecimalPointInAnyLocale();
    void csvOfOneSampleNeedsNoRate();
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
    QTest::addColumn<QDate>("startDate");          // expected date of the first sample
    // The stored counts must add up to the total in the converter's summary, and the stretches
    // must add up to the count of the recording. Without a "/stretch" part the two numbers are the
    // same.
    QTest::addColumn<QStringList>("files");        // "name stored[/stretch]" (samples), in sample order
    QTest::addColumn<QStringList>("annotations");  // "name onset|text", but "end of data"

    const int noon = 12 * 3600000;
    const QDateTime created(QDate(2026, 12, 16), QTime(12, 30, 0));
    const QDate day(2026, 12, 16);
    const QStringList none;
    // One sample has no distance to another, so no rate can be worked out from the times. The row
    // has to pass --rate; errors_data() holds the same case without it.
    QTest::newRow("1 sample, rate given") << 1 << 100 << noon + 250 << 0x01 << Gap{} << QStringList{"--rate", "100"}
                                          << created << day << QStringList{"rec.edf 1"} << none;
    QTest::newRow("2 samples, rate from the times") << 2 << 50 << noon << 0x03 << Gap{} << none << created << day
                                                    << QStringList{"rec.edf 2"} << none;
    QTest::newRow("100000 samples, all eight, 300/s")
        << 100000 << 300 << noon - 400000 << 0xFF << Gap{} << none << created << day << QStringList{"rec.edf 100000"}
        << none;
    // 100000 samples is the most the converter takes from a recording: notesOnStderr_data() has a
    // row with five more, which are left out. At 100/s they last 1000 s, so the times run from
    // 01:00:00 to just before 01:16:40.
    QTest::newRow("100000 samples, 100/s") << 100000 << 100 << 3600000 << 0x07 << Gap{} << none << created << day
                                           << QStringList{"rec.edf 100000"} << none;
    // EDF records all have one length. A prime count cannot be divided into several equal records
    // of more than one sample, so this long recording tests the filling of the last record and the
    // limit on the file's size together.
    QTest::newRow("99991 samples (prime), 100/s, one channel") << 99991 << 100 << 3600000 << 0x01 << Gap{} << none
                                                              << created << day << QStringList{"rec.edf 99991"} << none;
    QTest::newRow("one channel, C1") << 600 << 150 << noon + 7 << 0x40 << Gap{} << none << created << day
                                     << QStringList{"rec.edf 600"} << none;
    QTest::newRow("all eight, 50/s") << 1000 << 50 << noon << 0xFF << Gap{} << none << created << day
                                     << QStringList{"rec.edf 1000"} << none;
    // 20 s of samples over 23 s: two files, the second at its true time.
    QTest::newRow("3.0 s lost at 300/s: two files") << 6000 << 300 << noon + 123 << 0x03 << Gap{3000, 3000} << none
                                                    << created << day << QStringList{"rec.edf 3000", "rec-2.edf 3000"}
                                                    << QStringList{"rec-2.edf " + Onset(0, "gap 3.000 s")};
    // A gap's length is the time lost, without the sample period that passes anyway. Sample 250
    // comes 1230 ms after sample 249; less the 10 ms period at 100/s, the text says 1.220 s.
    QTest::newRow("a gap of 1.22 s") << 400 << 100 << noon << 0x01 << Gap{250, 1220} << none << created << day
                                     << QStringList{"rec.edf 250", "rec-2.edf 150"}
                                     << QStringList{"rec-2.edf " + Onset(0, "gap 1.220 s")};
    QTest::newRow("a gap at 300/s") << 3000 << 300 << noon << 0x83 << Gap{2000, 50} << none << created << day
                                    << QStringList{"rec.edf 2000", "rec-2.edf 1000"}
                                    << QStringList{"rec-2.edf " + Onset(0, "gap 0.050 s")};
    // Shorter than a hundredth of a second, told to the millisecond.
    QTest::newRow("a gap of 27 ms at 300/s") << 3000 << 300 << noon << 0x03 << Gap{1500, 27} << none << created << day
                                             << QStringList{"rec.edf 1500", "rec-2.edf 1500"}
                                             << QStringList{"rec-2.edf " + Onset(0, "gap 0.027 s")};
    // A step back is told as the plain difference of the two stamps, with no period taken off.
    // Sample 199 is at 1.990 s and sample 200 at 2.000 - 5.000 = -3.000 s, counted from the start,
    // hence 4.990 s. The later gap of 800 ms is told like any other, and the two cuts give files
    // of 200, 250 and 150 samples.
    QTest::newRow("clock set back 5 s, then a gap") << 600 << 100 << noon << 0x01 << Gap{200, -5000, 450, 800} << none
                                                    << created << day
                                                    << QStringList{"rec.edf 200", "rec-2.edf 250", "rec-3.edf 150"}
                                                    << QStringList{"rec-2.edf " + Onset(0, "time back 4.990 s"),
                                                                   "rec-3.edf " + Onset(0, "gap 0.800 s")};
    // The samples start at 23:59:59, so sample 100 falls on midnight, one second into the file.
    // The log is dated the 17th because the save came after midnight; the first sample still
    // belongs to the 16th, the date the file must carry.
    QTest::newRow("midnight crossed") << 300 << 100 << 86399000 << 0x07 << Gap{} << none
                                      << QDateTime(QDate(2026, 12, 17), QTime(0, 0, 5)) << day
                                      << QStringList{"rec.edf 300"} << QStringList{"rec.edf " + Onset(1.0, "midnight")};
    // Sample 49 is at 23:59:59.490 and sample 50 at 00:00:02.500, so the day changes inside the
    // gap. The second file starts on the 17th with two annotations at onset 0, and the comparison
    // below expects the gap before the midnight.
    QTest::newRow("midnight crossed within a gap") << 300 << 100 << 86399000 << 0x07 << Gap{50, 3000} << none
                                                   << QDateTime(QDate(2026, 12, 17), QTime(0, 1)) << day
                                                   << QStringList{"rec.edf 50", "rec-2.edf 250"}
                                                   << QStringList{"rec-2.edf " + Onset(0, "gap 3.000 s"),
                                                                  "rec-2.edf " + Onset(0, "midnight")};
    // The samples run from 23:58:20 to just before 23:58:25 and never cross midnight, while the
    // log's date is that of the next day. The right day can come only from seeing that the last
    // sample's time of day is later than the 00:10 of the save.
    QTest::newRow("saved after midnight") << 500 << 100 << 86300000 << 0x01 << Gap{} << none
                                          << QDateTime(QDate(2026, 12, 17), QTime(0, 10)) << day
                                          << QStringList{"rec.edf 500"} << none;
    // The same recording saved at 00:00:00.400, a time whose hours, minutes and whole seconds are
    // all zero. It must still count as a time after midnight and lead back to the 16th.
    QTest::newRow("saved in the first second after midnight") << 500 << 100 << 86300000 << 0x01 << Gap{} << none
                                                              << QDateTime(QDate(2026, 12, 17), QTime(0, 0, 0, 400))
                                                              << day << QStringList{"rec.edf 500"} << none;
    QTest::newRow("short last record, 300/s") << 1001 << 300 << noon << 0x03 << Gap{} << none << created << day
                                              << QStringList{"rec.edf 1001"} << none;
    QTest::newRow("short last record, 150/s") << 301 << 150 << noon << 0x03 << Gap{} << none << created << day
                                              << QStringList{"rec.edf 301"} << none;
    // Two samples last less than 7 ms at 300/s. The record is filled up with copies of the last
    // sample, which the test tells from stored ones by the count of 2 in the file column.
    QTest::newRow("2 samples at 300/s: one record, filled up") << 2 << 300 << noon << 0x01 << Gap{} << none << created
                                                               << day << QStringList{"rec.edf 2"} << none;
    QTest::newRow("prime count, 100/s") << 101 << 100 << noon << 0x03 << Gap{} << none << created << day
                                        << QStringList{"rec.edf 101"} << none;
    QTest::newRow("design example: I, II, III at 100/s") << 2000 << 100 << noon << 0x07 << Gap{} << none << created
                                                         << day << QStringList{"rec.edf 2000"} << none;
    // With neither a log nor --date the start date is 1 January 1985, the earliest date that the
    // two-digit year of an EDF header can stand for.
    QTest::newRow("no log: date unknown") << 200 << 100 << noon << 0x01 << Gap{} << none << QDateTime() << QDate(1985, 1, 1)
                                          << QStringList{"rec.edf 200"} << none;
    QTest::newRow("no log, --date") << 200 << 100 << noon << 0x01 << Gap{} << QStringList{"--date", "2025-03-04"}
                                    << QDateTime() << QDate(2025, 3, 4) << QStringList{"rec.edf 200"} << none;
    // The explicit option wins over a readable log. This row also writes the option as one
    // argument with "=", where the row before gives name and value apart.
    QTest::newRow("--date over the log's") << 200 << 100 << noon << 0x01 << Gap{} << QStringList{"--date=2025-03-04"}
                                           << created << QDate(2025, 3, 4) << QStringList{"rec.edf 200"} << none;
}

// The time of every sample: its file's start plus its index over the rate
// must be within one sample period of the time recorded with it.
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
    QFETCH(QStringList, files);
    QFETCH(QStringList, annotations);

    QTemporaryDir dir;
    // MakeRecording() gives known channel values and times, so every later check compares the
    // files with rec itself and not with a second run of the converter.
    const Recording rec = MakeRecording(count, rate, startMs, std::uint8_t(mask), gap);
    const QString dat = dir.filePath("rec.dat");
    QVERIFY(WriteDat(dat, rec));
    if (created.isValid())
        QVERIFY(WriteLog(dir.filePath("rec.log"), rec, created));

    const RunResult r = RunConvert(QStringList{dat, "-o", dir.filePath("rec.edf")} + args);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    // The complete list of names is compared, hidden ones included, so a forgotten temporary file
    // or one output too many fails the test just as a missing output does. The list is sorted
    // before it is compared.
    QStringList names{"rec.dat"};
    if (created.isValid())
        names << "rec.log";
    for (const QString& f : files)
        names << f.section(' ', 0, 0);
    names.sort();
    QCOMPARE(FolderNames(dir.path()), names);
    // The summary names every file and counts what is stored.
    int storedTotal = 0;
    for (const QString& f : files) {
        QVERIFY2(r.out.contains(dir.filePath(f.section(' ', 0, 0)).toUtf8() + ": "), r.out.constData());
        // From "rec-2.edf 3000" this takes 3000, the part before any slash. For the row with 3.0 s
        // lost the total is 6000, and the summary must read "6000 of 6000 samples stored in 2
        // file(s)".
        storedTotal += f.section(' ', 1, 1).section('/', 0, 0).toInt();
    }
    QVERIFY2(r.out.contains(QStringLiteral("%1 of %2 samples stored in %3 file(s)").arg(storedTotal).arg(count)
                                .arg(files.size()).toUtf8()),
             r.out.constData());

    // The recorded times, microseconds from the first sample's midnight.
    std::vector<qint64> recordedUs;
    {
        // Samples carry a time of day without a date. This running total unrolls them into one
        // time line that keeps growing past midnight, so it can be compared with files that start
        // on the next day.
        qint64 at = qint64(MsOfDay(rec.samples[0].TimeOfDay));
        int prev = int(at);
        for (const TSampleRecord& s : rec.samples) {
            const int ms = MsOfDay(s.TimeOfDay);
            // A fall of more than half a day is taken as midnight and gets a day added: from
            // 86399990 to 0 is -86399990, and 86400000 more makes it +10 ms. A clock set back by 5
            // s gives -4990, stays above the limit and remains a step back.
            at += ms - prev + (ms - prev < -43200000 ? 86400000 : 0);
            prev = ms;
            recordedUs.push_back(at * 1000);
        }
    }
    // Finds the option as an argument of its own with the value behind it. A row that wrote
    // "--rate=100" in one piece would not be found here and would be checked against the rate its
    // samples were made with.
    const int expectedRate = args.contains("--rate") ? args[args.indexOf("--rate") + 1].toInt() : rate;
    QStringList labels;
    std::vector<int> channels;
    for (int c = 0; c < 8; ++c)
        if (mask & (1 << c)) {
            // Signals are expected in rising channel order, without the channels the mask leaves
            // out. For 0x83 the labels are ECG I, ECG II and Resp, and channels holds 0, 1 and 7,
            // which turns a signal number in the file back into a channel of the recording.
            labels << Labels[c];
            channels.push_back(c);
        }
    QStringList gotAnnotations;
    int first = 0;  // the file's first sample in the recording
    for (const QString& f : files) {
        const QString name = f.section(' ', 0, 0);
        const int stored = f.section(' ', 1, 1).section('/', 0, 0).toInt();
        const QString rest = f.section(' ', 1, 1).section('/', 1, 1);
        // The count by which first moves on, so that the next file is compared from the right
        // sample of the recording.
        const int length = rest.isEmpty() ? stored : rest.toInt();  // the stretch's samples
        EdfFile e;
        QVERIFY2(ReadEdf(dir.filePath(name), e), qPrintable(QStringLiteral("%1: EDFlib error %2").arg(name).arg(e.filetype)));
        QCOMPARE(e.filetype, EDFLIB_FILETYPE_EDFPLUS);
        QCOMPARE(e.labels, labels);
        int inFile = 0;
        for (int s = 0; s < e.hdr->edfsignals; ++s) {
            QCOMPARE(e.Rate(s), double(expectedRate));
            // The range of one unsigned byte. Physical and digital limits are equal here because
            // the rows of this table pass no --gain: one unit is one step of the recorded value.
            QCOMPARE(e.hdr->signalparam[s].dig_min, 0);
            QCOMPARE(e.hdr->signalparam[s].dig_max, 255);
            QCOMPARE(e.hdr->signalparam[s].phys_min, 0.0);
            QCOMPARE(e.hdr->signalparam[s].phys_max, 255.0);
            QCOMPARE(QString::fromLatin1(e.hdr->signalparam[s].physdimension).trimmed(), QStringLiteral("step"));
            const auto& d = e.digital[std::size_t(s)];
            inFile = int(d.size());
            // A file may hold more samples than were stored, since its last record must be whole.
            // Fewer would mean that samples were lost.
            QVERIFY2(inFile >= stored, qPrintable(name));
            const int c = channels[std::size_t(s)];
            for (int i = 0; i < inFile; ++i) {
                // Past the samples stored: copies of the last one.
                const int want = rec.samples[std::size_t(first + std::min(i, stored - 1))].Channels[c];
                if (d[std::size_t(i)] != want)
                    QFAIL(qPrintable(QStringLiteral("%1, %2, sample %3: %4 in the file, %5 recorded")
                                         .arg(name, labels[s]).arg(i).arg(d[std::size_t(i)]).arg(want)));
            }
        }
        // The file's start, from the first sample's day, in microseconds.
        const QDateTime start(QDate(e.hdr->startdate_year, e.hdr->startdate_month, e.hdr->startdate_day),
                              QTime(e.hdr->starttime_hour, e.hdr->starttime_minute, e.hdr->starttime_second), Qt::UTC);
        // EDFlib gives the part of a second in units of 100 ns, so a tenth of it is microseconds.
        // The distance is taken from midnight of the expected date: a file starting the next day
        // at 00:00:02.5 gives 86402500000, which also catches a wrong date. UTC on both sides
        // keeps this machine's zone out of the sum.
        const qint64 startUs = QDateTime(startDate, QTime(0, 0), Qt::UTC).msecsTo(start) * 1000
                               + e.hdr->starttime_subsecond / 10;
        // 10000 us at 100/s, about 3333 us at 300/s. This is also the tolerance, since the stamps
        // are rounded and the file spaces its samples evenly.
        const double periodUs = 1e6 / expectedRate;
        for (int i = 0; i < stored; ++i) {
            const double t = startUs + i * periodUs;
            const qint64 recorded = recordedUs[std::size_t(first + i)];
            if (std::fabs(t - double(recorded)) > periodUs)
                QFAIL(qPrintable(QStringLiteral("%1, sample %2: at %3 us in the file, recorded at %4 us")
                                     .arg(name).arg(i).arg(t, 0, 'f', 0).arg(recorded)));
        }
        // Filled up to a whole record: said where. Each file holds its
        // samples in little more than their bytes and an annotation a
        // second.
        for (const QString& a : e.annotations)
            if (a.contains("|end of data"))
                QVERIFY2(SameAnnotation(a, Onset(stored / double(expectedRate),
                                                 QStringLiteral("end of data (%1 samples filled up)").arg(inFile - stored))),
                         qPrintable(a));
            else
                gotAnnotations << name + ' ' + a;
        // The EDF sizes: 256 bytes for the main header and 256 more for each signal, the
        // annotation signal included, which edfsignals does not count, then two bytes a sample and
        // 120 for every second begun. Two signals with 3000 samples at 300/s give 1024 + 12000 +
        // 1200 = 14224 bytes.
        const qint64 smallest = 256LL * (e.hdr->edfsignals + 2) + 2LL * e.hdr->edfsignals * stored
                                + 120LL * ((stored + expectedRate - 1) / expectedRate);
        const qint64 size = QFileInfo(dir.filePath(name)).size();
        // Allows a tenth more than that without leaving integers: for 14224 bytes, files up to
        // 15646 bytes pass. Very short records, each with its own annotation, would go beyond it.
        QVERIFY2(size * 10 <= smallest * 11, qPrintable(QStringLiteral("%1: %2 bytes").arg(name).arg(size)));
        QCOMPARE(QString::fromLatin1(e.hdr->equipment).trimmed(), QStringLiteral("TQ31900"));
        first += length;
    }
    // The expected stretches must cover the recording exactly. If a row's file counts do not add
    // up to its sample count, this is where it fails.
    QCOMPARE(first, count);
    QCOMPARE(gotAnnotations.size(), annotations.size());
    // Compared in pairs, so the order matters: first by file, then as read from each file. The
    // size check above keeps the index within both lists.
    for (int k = 0; k < annotations.size(); ++k)
        QVERIFY2(gotAnnotations[k].section(' ', 0, 0) == annotations[k].section(' ', 0, 0)
                     && SameAnnotation(gotAnnotations[k].section(' ', 1), annotations[k].section(' ', 1)),
                 qPrintable(QStringLiteral("%1, not %2").arg(gotAnnotations[k], annotations[k])));
}

void TestConvert::clockChangeOfTheZone_data()
{
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QDateTime>("changeUtc");   // when the zone's offset changes
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("count");
    // Negative values start before the change. With -10, a recording of 20 s has the change in its
    // middle, at sample 1000 for 100/s.
    QTest::addColumn<int>("fromS");             // the first sample, seconds from the change
    QTest::addColumn<int>("stepAt");            // from this sample on...
    // True time passes with no samples, so both the instant and the stamp move on from stepAt.
    QTest::addColumn<int>("lostMs");            // ...the module's samples were lost for this long
    // The clock's error alone: the stamps move while the instants stay. Kept apart from lostMs
    // because the converter sees nothing but stamps and the test knows both.
    QTest::addColumn<int>("clockMs");           // ...or the PC's clock was set by this much
    QTest::addColumn<QStringList>("files");      // "name samples"
    QTest::addColumn<QStringList>("annotations");  // "name text", the end of data left out
    QTest::addColumn<QString>("note");          // a part of stderr; empty: nothing said of the clock

    // The zones' rules in the tz database: Berlin puts the clock forward at
    // 01:00 UTC on the last Sunday of March and back on the last Sunday of
    // October; New York at 02:00 local time on the second Sunday of March
    // and the first Sunday of November.
    const QDateTime berlinSpring(QDate(2026, 3, 29), QTime(1, 0), Qt::UTC);
    const QDateTime berlinAutumn(QDate(2026, 10, 25), QTime(1, 0), Qt::UTC);
    // Written in UTC, so the offset in force before the change has to be added to 02:00 local
    // time. It is five hours in winter, giving 07:00 UTC.
    const QDateTime newYorkSpring(QDate(2026, 3, 8), QTime(7, 0), Qt::UTC);
    // Summer time is four hours behind UTC, so the same local 02:00 is 06:00 UTC here.
    const QDateTime newYorkAutumn(QDate(2026, 11, 1), QTime(6, 0), Qt::UTC);
    const QString forward = "put forward by 3600 s", back = "put back by 3600 s";
    const QStringList none;
    QTest::newRow("Berlin, spring, nothing lost")
        << "Europe/Berlin" << berlinSpring << 100 << 2000 << -10 << -1 << 0 << 0 << QStringList{"rec.edf 2000"} << none
        << forward;
    // Sample 2700 is due 9 s after the start, one second before the change, and the loss moves it
    // to two seconds after. The stamps jump by one hour and 3 s, of which the hour must go to the
    // note and the 3.000 s to the gap.
    QTest::newRow("Berlin, spring, 3 s lost across it")
        << "Europe/Berlin" << berlinSpring << 300 << 6000 << -10 << 2700 << 3000 << 0
        << QStringList{"rec.edf 2700", "rec-2.edf 3300"} << QStringList{"rec-2.edf gap 3.000 s"} << forward;
    QTest::newRow("Berlin, autumn, nothing lost")
        << "Europe/Berlin" << berlinAutumn << 300 << 6000 << -10 << -1 << 0 << 0 << QStringList{"rec.edf 6000"} << none
        << back;
    // In autumn the hour works against the gap: the stamps fall by almost an hour although 3 s of
    // samples are missing. The converter has to add the hour back before it can tell the gap's
    // length.
    QTest::newRow("Berlin, autumn, 3 s lost across it")
        << "Europe/Berlin" << berlinAutumn << 100 << 2000 << -10 << 900 << 3000 << 0
        << QStringList{"rec.edf 900", "rec-2.edf 1100"} << QStringList{"rec-2.edf gap 3.000 s"} << back;
    QTest::newRow("New York, spring, 3 s lost across it")
        << "America/New_York" << newYorkSpring << 150 << 3000 << -10 << 1350 << 3000 << 0
        << QStringList{"rec.edf 1350", "rec-2.edf 1650"} << QStringList{"rec-2.edf gap 3.000 s"} << forward;
    QTest::newRow("New York, autumn, nothing lost")
        << "America/New_York" << newYorkAutumn << 50 << 1000 << -10 << -1 << 0 << 0 << QStringList{"rec.edf 1000"} << none
        << back;
    // In the hour autumn repeats, a small step back of the clock is what it
    // is: no change of the zone.
    QTest::newRow("Berlin, autumn, the clock set back 2 s in the repeated hour")
        << "Europe/Berlin" << berlinAutumn << 100 << 2000 << 600 << 1000 << 0 << -2000
        << QStringList{"rec.edf 1000", "rec-2.edf 1000"} << QStringList{"rec-2.edf time back 1.990 s"} << QString();
    // The same times in a zone without that change: a true gap.
    QTest::newRow("UTC: an hour's jump is a gap")
        << "UTC" << berlinSpring << 100 << 2000 << -10 << 1000 << 3600000 << 0
        << QStringList{"rec.edf 1000", "rec-2.edf 1000"} << QStringList{"rec-2.edf gap 3600.000 s"} << QString();
}

// A .dat recorded across a change of the local zone's offset: the step of
// the clock is no gap, each file starts at the local time of its own first
// sample, and a note says what happened.
void TestConvert::clockChangeOfTheZone()
{
    QFETCH(QString, zone);
    QFETCH(QDateTime, changeUtc);
    QFETCH(int, rate);
    QFETCH(int, count);
    QFETCH(int, fromS);
    QFETCH(int, stepAt);
    QFETCH(int, lostMs);
    QFETCH(int, clockMs);
    QFETCH(QStringList, files);
    QFETCH(QStringList, annotations);
    QFETCH(QString, note);

    // The test uses the zone to make the stamps and passes the same name to RunConvert() further
    // down, so both sides apply the same rules. An unknown zone ends the test with a message that
    // names the package to install.
    const QTimeZone tz(zone.toUtf8());
    QVERIFY2(tz.isValid(), qPrintable(zone + " is not in the tz database (package tzdata)"));
    // Each sample's instant, and the local time the PC stamps it with.
    std::vector<qint64> sentMs;
    Recording rec;
    rec.samples.resize(std::size_t(count));
    std::vector<QDateTime> wall;
    for (int i = 0; i < count; ++i) {
        const bool after = stepAt >= 0 && i >= stepAt;
        // The true instant, rounded to a millisecond. At 300/s samples 1, 2 and 3 lie at 3, 7 and
        // 10 ms, so neighbouring distances vary by a millisecond, one reason for the tolerances
        // below.
        const qint64 ms = changeUtc.toMSecsSinceEpoch() + fromS * 1000LL + std::llround(i * 1000.0 / rate)
                          + (after ? lostMs : 0);
        sentMs.push_back(ms);
        // The clock's error goes in before the conversion to local time, as a PC with a wrong
        // clock would show it. In the row set back by 2 s, samples 999 and 1000 are stamped 1.990
        // s apart backwards while their instants are 10 ms apart.
        wall.push_back(QDateTime::fromMSecsSinceEpoch(ms + (after ? clockMs : 0), tz));
        rec.samples[std::size_t(i)].TimeOfDay = TimeOfDayFromMs(wall.back().time().msecsSinceStartOfDay());
        // Runs from 1 to 200 and starts again. Neighbouring samples differ, so a file cut one
        // sample too early or too late shows in the comparison of values.
        rec.samples[std::size_t(i)].Channels[0] = std::uint8_t(i % 200 + 1);
    }
    QTemporaryDir dir;
    QVERIFY(WriteDat(dir.filePath("rec.dat"), rec));
    // Saved five seconds after the last sample, by the same clock.
    QVERIFY(WriteLog(dir.filePath("rec.log"), rec, QDateTime(wall.back().date(), wall.back().time().addSecs(5))));
    const RunResult r = RunConvert({"rec.dat", "-o", "rec.edf"}, dir.path(), nullptr, zone);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    if (note.isEmpty())
        QVERIFY2(!r.err.contains("was put"), r.err.constData());
    else
        QVERIFY2(r.err.contains(note.toUtf8()) && r.err.contains("that is no gap"), r.err.constData());

    QStringList names{"rec.dat", "rec.log"};
    for (const QString& f : files)
        names << f.section(' ', 0, 0);
    names.sort();
    QCOMPARE(FolderNames(dir.path()), names);
    QStringList got;
    int first = 0;
    const double periodMs = 1000.0 / rate;
    for (const QString& f : files) {
        const QString name = f.section(' ', 0, 0);
        const int stored = f.section(' ', 1, 1).toInt();
        EdfFile e;
        QVERIFY2(ReadEdf(dir.filePath(name), e), qPrintable(name));
        // Starts from all samples in the file and takes off the filled-up ones, as the file's own
        // annotation counts them. From "end of data (7 samples filled up)" the text behind the
        // bracket up to the next blank gives 7. The other annotations are collected without their
        // onsets.
        int inFile = int(e.digital[0].size());
        for (const QString& a : e.annotations)
            if (a.contains("samples filled up"))
                inFile -= a.section('(', 1).section(' ', 0, 0).toInt();
            else
                got << name + ' ' + a.section('|', 1);
        QCOMPARE(inFile, stored);
        for (int i = 0; i < stored; ++i)
            QCOMPARE(e.digital[0][std::size_t(i)], int(rec.samples[std::size_t(first + i)].Channels[0]));
        // The header's local date and time against that of the file's
        // first sample, as the PC's clock showed it.
        // Both as plain calendar times, whatever this process's own zone.
        const QDateTime start(e.Start().date(), e.Start().time(), Qt::UTC);
        // The stamp of this file's own first sample, not of the recording's. After a change of the
        // zone, a later file must show the new local time.
        const QDateTime want(wall[std::size_t(first)].date(), wall[std::size_t(first)].time(), Qt::UTC);
        // msecsTo() counts whole milliseconds, so the finer part of the start is added from the
        // header. The field is in units of 100 ns, 10000 to the millisecond: 1234567 leaves 4567,
        // which is 0.4567 ms.
        const double offMs = double(want.msecsTo(start)) + double(e.hdr->starttime_subsecond % 10000) / 10000.0;
        QVERIFY2(std::fabs(offMs) <= periodMs,
                 qPrintable(QStringLiteral("%1 starts at %2, its first sample was stamped %3")
                                .arg(name, start.toString(Qt::ISODateWithMs), want.toString(Qt::ISODateWithMs))));
        // Within the file, every sample at its true distance from the first.
        for (int i = 0; i < stored; ++i)
            if (std::fabs(double(sentMs[std::size_t(first + i)] - sentMs[std::size_t(first)]) - i * periodMs) > periodMs)
                QFAIL(qPrintable(QStringLiteral("%1, sample %2: not at its time").arg(name).arg(i)));
        first += stored;
    }
    QCOMPARE(first, count);
    // The texts, a gap's length to within the stamps' millisecond.
    QCOMPARE(got.size(), annotations.size());
    // Negative section numbers count words from the end. In "rec-2.edf gap 3.000 s" the second
    // last is the number and all before it is "rec-2.edf gap", which must match exactly. The
    // number needs three decimals and may be off by 1 ms, with 0.0001 more for the doubles.
    for (int k = 0; k < got.size(); ++k) {
        const QString number = got[k].section(' ', -2, -2);
        QVERIFY2(got[k].section(' ', 0, -3) == annotations[k].section(' ', 0, -3) && number.section('.', 1).size() == 3
                     && std::fabs(number.toDouble() - annotations[k].section(' ', -2, -2).toDouble()) <= 0.0011,
                 qPrintable(QStringLiteral("%1, not %2").arg(got[k], annotations[k])));
    }
}

void TestConvert::edfOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QString>("unit");
    // 0 stands for "no --gain given", not for a gain of zero, which the program refuses (see
    // errors_data()).
    QTest::addColumn<double>("gain");    // 0: physical = digital
    QTest::addColumn<double>("offset");
    QTest::addColumn<QString>("patient");
    QTest::addColumn<QString>("recording");

    QTest::newRow("defaults: the recorded channels") << QStringList{} << QStringList{"ECG I", "ECG II", "Resp"}
                                                     << "step" << 0.0 << 0.0 << "" << "";
    // Also shows that case does not matter on the command line: "resp" picks the signal labelled
    // Resp. The signals follow the option's order, not the channel numbers.
    QTest::newRow("--channels keeps the order given") << QStringList{"--channels", "resp,II"}
                                                      << QStringList{"Resp", "ECG II"} << "step" << 0.0 << 0.0
                                                      << "" << "";
    QTest::newRow("--channels all: unrecorded ones as zeros")
        << QStringList{"--channels", "all"}
        << QStringList{"ECG I", "ECG II", "ECG III", "ECG aVR", "ECG aVL", "ECG aVF", "ECG C1", "Resp"} << "step" << 0.0
        << 0.0 << "" << "";
    // Neither channel is in the 0x83 recording, so this row also shows that an unrecorded channel
    // can be picked by name.
    QTest::newRow("--channels with the log's names") << QStringList{"--channels=VR,aVF"} << QStringList{"ECG aVR", "ECG aVF"}
                                                     << "step" << 0.0 << 0.0 << "" << "";
    // The offset is the step that stands for 0 uV, taken off before the gain: step 124 gives 0 and
    // step 255 gives 131 * 3.90625 = 511.71875 uV.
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
    // Records I, II and Resp. At 100/s, 300 samples are three seconds, and the loop below compares
    // all of them.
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
        // Goes back from the signal's label to its channel number, as --channels may have
        // reordered the signals.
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
            // The tolerance follows the size of the range: for a gain of 3.90625 it is 255 *
            // 3.90625 * 0.0001, about 0.1 uV. Without a gain the lower bound of 1.0 applies and
            // leaves 0.0001 of a step.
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
    // The index of the first sample after midnight, from which on the expected date is a day
    // later.
    QTest::addColumn<int>("dayChangesAt");   // -1: none
    QTest::addColumn<double>("gain");
    QTest::addColumn<double>("offset");

    QTest::newRow("with the log's date") << 12 * 3600000 + 5 << QDateTime(QDate(2026, 12, 16), QTime(13, 0)) << QStringList{}
                                         << "time,index,I,II,RESP" << "2026-12-16T12:00:00.005" << -1 << 0.0 << 0.0;
    QTest::newRow("without a log: time only") << 9 * 3600000 << QDateTime() << QStringList{} << "time,index,I,II,RESP"
                                              << "09:00:00.000" << -1 << 0.0 << 0.0;
    // The save is dated 1 January, 30 s into the new year, but the samples begin at 23:59:59 on 31
    // December. The row starts in the old year and changes day and year at sample 100, one second
    // in.
    QTest::newRow("midnight: the date moves on") << 86399000 << QDateTime(QDate(2027, 1, 1), QTime(0, 0, 30)) << QStringList{}
                                                 << "time,index,I,II,RESP" << "2026-12-31T23:59:59.000" << 100 << 0.0 << 0.0;
    // A gain turns steps into microvolts, and each value column then carries its unit in the
    // header. The time and index columns stay as they are.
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
    // The last newline is cut off first, or split() would add an empty element and the count of
    // lines would be one too high.
    const QList<QByteArray> lines = text.chopped(1).split('\n');
    QCOMPARE(lines.size(), n + 1);
    QCOMPARE(QString::fromLatin1(lines[0]), header);
    // Leaves out "time" and "index", so entry k belongs to field k + 2 of a line.
    const QStringList columns = header.split(',').mid(2);

    // For a time without a date this gives an invalid value, which is used only when the row has a
    // date.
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
            // Cuts the unit off before the name is looked up: "II (uV)" becomes "II".
            const QString name = columns[k].section(' ', 0, 0);
            int c = 0;
            while (QLatin1String(Names[c]) != name)
                ++c;
            const int step = rec.samples[std::size_t(i)].Channels[c];
            // With a gain the fields are compared as numbers, so the count of decimals is free.
            // Without one they are compared as text, so a plain step must be written as an
            // integer: "12.0" for 12 would fail.
            if (gain)
                QCOMPARE(fields[2 + k].toDouble(), (step - offset) * gain);
            else
                QCOMPARE(fields[2 + k], QString::number(step));
        }
    }
    // The times in the loop come from the recording through MsOfDay(). This one is a literal from
    // the table, so a mistake shared by the helper and the converter does not pass unseen.
    if (!firstTime.isEmpty())
        QCOMPARE(QString::fromLatin1(lines[1].split(',')[0]), firstTime);
}

void TestConvert::errors_data()
{
    QTest::addColumn<QByteArray>("dat");       // content of in.dat; "-" for none
    QTest::addColumn<QStringList>("args");     // after in.dat; OUT stands for the output
    // 1 stands for a command that was well formed but could not be carried out, 2 for a wrong
    // command line. The test also expects the extra hint line with 2 and not with 1.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");      // part of the one stderr line

    // Builds the file's bytes in memory: a header of 16 bytes whose byte 8 is 5, then 16 bytes for
    // each sample. The rows need raw content because some of them must be wrong in a chosen place.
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
    // Has the length of a header and two records and differs in the mark alone, so it is the mark
    // and not the size that gets it refused.
    QByteArray notMarked(16 * 3, '\0');
    notMarked[8] = 4;
    QByteArray headerOnly(16, '\0');
    headerOnly[8] = 5;
    // A sound recording for the rows about options and outputs, so that nothing but the arguments
    // can cause the error they expect.
    const QByteArray good = datOf(MakeRecording(100, 100, 3600000, 0x01));
    // Ten samples with one and the same time: there are enough of them for a rate, but the time
    // between first and last is zero.
    Recording still = MakeRecording(10, 100, 3600000, 0x01);
    for (auto& s : still.samples)
        s.TimeOfDay = still.samples[0].TimeOfDay;

    QTest::newRow("missing file") << QByteArray("-") << QStringList{"-o", "OUT.edf"} << 1 << "No such file";
    // Nobody writes to the FIFO: an open or a read that waited would hang.
    QTest::newRow("input is a FIFO") << QByteArray("fifo") << QStringList{"-o", "OUT.edf"} << 1 << "Not a regular file";
    QTest::newRow("input is a folder") << QByteArray("dir") << QStringList{"-o", "OUT.edf"} << 1 << "Not a regular file";
    QTest::newRow("not a recording: mark 4") << notMarked << QStringList{"-o", "OUT.edf"} << 1 << "Invalid File Type";
    // One byte short of a header, so byte 8 is there and holds 5, yet the file must be refused.
    QTest::newRow("not a recording: 15 bytes") << QByteArray(15, '\5') << QStringList{"-o", "OUT.csv"} << 1
                                               << "Invalid File Type";
    QTest::newRow("no samples") << headerOnly << QStringList{"-o", "OUT.edf"} << 1 << "holds no samples";
    QTest::newRow("1 sample, no --rate") << datOf(MakeRecording(1, 100, 0, 0x01)) << QStringList{"-o", "OUT.edf"} << 1
                                         << "fewer than two samples; give --rate";
    QTest::newRow("all times equal, no --rate") << datOf(still) << QStringList{"-o", "OUT.csv"} << 1
                                                << "do not advance; give --rate";
    // 210 per second lies between the module's rates of 150 and 300 and is near neither, so the
    // program must ask instead of picking one.
    QTest::newRow("times at no module rate") << datOf(MakeRecording(100, 210, 0, 0x01)) << QStringList{"-o", "OUT.edf"}
                                             << 1 << "give --rate";
    QTest::newRow("output folder missing") << good << QStringList{"-o", "nowhere/OUT.edf"} << 1 << "cannot write";
    QTest::newRow("output folder is a file") << good << QStringList{"-o", "in.dat/OUT.csv"} << 1 << "cannot write";
    QTest::newRow("output is a folder") << good << QStringList{"-o", "afolder.edf"} << 1 << "not a regular file";
    // The ending is checked as part of the command line, hence exit code 2. The recording itself
    // is never a possible output, because it ends in .dat.
    QTest::newRow("output is the recording itself") << good << QStringList{"-o", "in.dat", "--rate", "100"} << 2
                                             << "must end in .edf or .csv";
    QTest::newRow("output name without a known ending") << good << QStringList{"-o", "OUT.txt"} << 2 << ".edf or .csv";
    QTest::newRow("--rate not a module rate") << good << QStringList{"--rate", "200"} << 2 << "50, 100, 150 or 300";
    QTest::newRow("unknown channel") << good << QStringList{"--channels", "I,V5"} << 2 << "V5";
    QTest::newRow("gain zero") << good << QStringList{"--gain", "0"} << 2 << "--gain";
    QTest::newRow("unknown option") << good << QStringList{"--frobnicate"} << 2 << "--frobnicate";
    QTest::newRow("--log that is not a log") << good << QStringList{"--log", "in.dat", "-o", "OUT.edf"} << 1
                                             << "File created";
    // Nobody writes to it: opening it to read would wait for ever.
    QTest::newRow("--log is a FIFO") << good << QStringList{"--log", "fifo.log", "-o", "OUT.edf"} << 1
                                     << "Not a regular file";
    QTest::newRow("a log whose date cannot be read") << good << QStringList{"--log", "bad.log", "-o", "OUT.edf"} << 1
                                                     << "give it with --date";
    QTest::newRow("--date not a date") << good << QStringList{"--date", "16.12.2026"} << 2 << "YYYY-MM-DD";
    QTest::newRow("--single with CSV") << good << QStringList{"--single", "-o", "OUT.csv"} << 2 << "--single";
    QTest::newRow("a flag given a value") << good << QStringList{"--force=yes"} << 2 << "--force takes no value";
    QTest::newRow("an option without its value") << good << QStringList{"--rate"} << 2 << "--rate needs a value";
}

void TestConvert::errors()
{
    QFETCH(QByteArray, dat);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    QTemporaryDir dir;
    // The words "fifo" and "dir" are marks for what to create, not content. For "-" nothing is
    // made, and anything else is written as the file's bytes.
    if (dat == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("in.dat")).constData(), 0644), 0);
    } else if (dat == "dir") {
        QVERIFY(QDir(dir.path()).mkdir("in.dat"));
    } else if (dat != "-") {
        QFile f(dir.filePath("in.dat"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(dat);
    }
    // Made for every row, though few rows use them, so the folder looks the same each time. This
    // log has the expected lines but a date that cannot be read.
    QVERIFY(WriteBytes(dir.filePath("bad.log"), "CORVAN ECG Data : x\r\nFile created: someday\r\n"));
    QVERIFY(QDir(dir.path()).mkdir("afolder.edf"));
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("fifo.log")).constData(), 0644), 0);
    // Taken after all preparations and before the run, so any difference later comes from the
    // program.
    const QStringList before = FolderNames(dir.path());

    const RunResult r = RunConvert(QStringList{"in.dat"} + args, dir.path());
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY(r.out.isEmpty());
    // One line; a wrong command line adds the tools' one hint.
    const QList<QByteArray> lines = r.err.split('\n');
    // split() gives one element more than there are newlines, the last one empty. One line
    // therefore counts as 2, and an error with its hint as 3.
    QVERIFY2(r.err.endsWith('\n') && lines.size() == (exitCode == 2 ? 3 : 2), r.err.constData());
    if (exitCode == 2)
        QCOMPARE(lines[1], QByteArray("Try 'tq-convert --help'."));
    QVERIFY2(lines[0].startsWith("tq-convert: ") && lines[0].contains(message.toUtf8()), r.err.constData());
    // Nothing written: not the output, not a temporary file.
    QCOMPARE(FolderNames(dir.path()), before);
    // The names alone would not show it if the folder had been replaced by a file of the same
    // name.
    QVERIFY(QFileInfo(dir.filePath("afolder.edf")).isDir());
}

void TestConvert::longestOutputName_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("EDF+") << ".edf";
    QTest::newRow("CSV") << ".csv";
}

// An output name of the 255 bytes a folder entry may have is written: the
// temporary file beside it has a short name of its own.
void TestConvert::longestOutputName()
{
    QFETCH(QString, suffix);
    QTemporaryDir dir;
    QVERIFY(WriteDat(dir.filePath("rec.dat"), MakeRecording(300, 100, 3600000, 0x07)));
    // For ".edf" that is 251 letters and 4 for the ending. The letters are ASCII, so characters
    // and bytes are the same count.
    const QString name = QString(255 - suffix.size(), u'n') + suffix;
    const RunResult r = RunConvert({"rec.dat", "-o", name, "--date", "2026-01-01"}, dir.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(QFileInfo(dir.filePath(name)).size() > 0, true);
    QCOMPARE(FolderNames(dir.path()), (QStringList{name, "rec.dat"}));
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
    // Large enough to pass the limit set below by far: eight channels of 20000 samples take 320000
    // bytes as EDF samples alone, against 65536. The failure comes after part of the output has
    // been written.
    const Recording rec = MakeRecording(20000, 300, 3600000, 0xFF);
    QVERIFY(WriteDat(dir.filePath("rec.dat"), rec));
    const QByteArray old = "an earlier conversion\n";
    {
        QFile f(dir.filePath(output));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(old);
    }
    const QStringList before = FolderNames(dir.path());
    // --force is needed to get as far as writing, since a file of that name is there already and
    // would otherwise be refused at once.
    const RunResult r = RunConvert({"rec.dat", "-o", output, "--force"}, dir.path(), [] {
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

void TestConvert::existingOutputRefused_data()
{
    QTest::addColumn<QString>("existing");    // what is there: file, readonly, link, fifo
    QTest::addColumn<QString>("name");        // its name
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    const QStringList toEdf{"-o", "out.edf"};
    QTest::newRow("an .edf") << "file" << "out.edf" << toEdf << "out.edf already exists (give --force";
    QTest::newRow("a .csv") << "file" << "out.csv" << QStringList{"-o", "out.csv"} << "already exists (give --force";
    QTest::newRow("a read-only file") << "readonly" << "out.edf" << toEdf << "already exists (give --force";
    // The link leads to the file "target". Following it would overwrite a file the user did not
    // name, so --force does not help, and the test reads "target" afterwards to see that it is
    // unchanged.
    QTest::newRow("a link, even with --force") << "link" << "out.edf" << QStringList{"-o", "out.edf", "--force"}
                                               << "not a regular file";
    QTest::newRow("a FIFO, even with --force") << "fifo" << "out.csv" << QStringList{"-o", "out.csv", "--force"}
                                               << "not a regular file";
    // The second stretch's file: nothing at all is written.
    QTest::newRow("the second file of a recording with a gap") << "file" << "out-2.edf" << toEdf
                                                               << "out-2.edf already exists";
}

// An output that is there already is left as it was, and so is the folder.
void TestConvert::existingOutputRefused()
{
    QFETCH(QString, existing);
    QFETCH(QString, name);
    QFETCH(QStringList, args);
    QFETCH(QString, message);

    QTemporaryDir dir;
    // The gap at sample 300 splits the recording in two, so an EDF conversion needs out.edf and
    // out-2.edf. In the row where the second one exists, the comparison of names shows that
    // out.edf was not created either.
    QVERIFY(WriteDat(dir.filePath("rec.dat"), MakeRecording(600, 100, 3600000, 0x01, Gap{300, 2000})));
    const QString path = dir.filePath(name);
    const QByteArray old = "an earlier file\n";
    QVERIFY(WriteBytes(dir.filePath("target"), old));
    if (existing == "link")
        QVERIFY(QFile::link("target", path));
    else if (existing == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    else
        QVERIFY(WriteBytes(path, old));
    if (existing == "readonly")
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    const QStringList before = FolderNames(dir.path());

    const RunResult r = RunConvert(QStringList{"rec.dat", "--date", "2026-01-01"} + args, dir.path());
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.startsWith("tq-convert: ") && r.err.contains(message.toUtf8()) && r.err.count('\n') == 1,
             r.err.constData());
    QCOMPARE(FolderNames(dir.path()), before);
    QFile target(dir.filePath("target"));
    QVERIFY(target.open(QIODevice::ReadOnly));
    QCOMPARE(target.readAll(), old);
    // The link's content was checked through "target" just above, and opening a FIFO that has no
    // writer would block the test.
    if (existing != "link" && existing != "fifo") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), old);
    }
}

// --force replaces a regular file; one that was read-only stays so.
void TestConvert::forceKeepsTheMode()
{
    QTemporaryDir dir;
    QVERIFY(WriteDat(dir.filePath("rec.dat"), MakeRecording(300, 100, 3600000, 0x01)));
    QVERIFY(WriteBytes(dir.filePath("out.edf"), "old\n"));
    // The file is made read-only after it is written. Replacing it needs write permission for the
    // folder, not for the file, because the new content comes in a temporary file beside it.
    QCOMPARE(::chmod(QFile::encodeName(dir.filePath("out.edf")).constData(), 0444), 0);
    const RunResult r = RunConvert({"rec.dat", "-o", "out.edf", "--force", "--date", "2026-01-01"}, dir.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    EdfFile e;
    QVERIFY(ReadEdf(dir.filePath("out.edf"), e));
    QCOMPARE(int(e.digital[0].size()), 300);
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(dir.filePath("out.edf")).constData(), &st), 0);
    // Only the permission bits are compared, as st_mode also holds the file's type. The new file
    // must take over 0444 from the one it replaces and not get the usual default.
    QCOMPARE(int(st.st_mode & 0777), 0444);
    QCOMPARE(FolderNames(dir.path()), QStringList({"out.edf", "rec.dat"}));
}

void TestConvert::killedRunLeavesNothing_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("signal");
    QTest::newRow("CSV, SIGTERM") << "out.csv" << SIGTERM;
    QTest::newRow("CSV, SIGINT") << "out.csv" << SIGINT;
    QTest::newRow("EDF+, SIGTERM") << "out.edf" << SIGTERM;
}

// A run ended by a signal while its temporary file is there removes it.
void TestConvert::killedRunLeavesNothing()
{
    QFETCH(QString, output);
    QFETCH(int, signal);
    QTemporaryDir dir;
    // Many gaps: many files to write, each a while.
    Recording rec = MakeRecording(100000, 300, 3600000, 0xFF, [](int i) { return i / 997 * 40; });
    // The delay grows by 40 ms after every 997 samples. The last index, 99999, is in block 100, so
    // the recording has 101 stretches, and an EDF conversion writes as many files.
    QVERIFY(WriteDat(dir.filePath("rec.dat"), rec));
    const QStringList before = FolderNames(dir.path());
    bool caught = false;
    // The signal may come after the run has finished its work, which proves nothing. Such a run is
    // not counted, and another is started, up to 20 times.
    for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        // Started directly and not through RunConvert(), because the test must act while the
        // program is still running.
        p.start(QStringLiteral(TQ_CONVERT_BINARY),
                {"rec.dat", "-o", output, "--gain", "2.5", "--channels", "all", "--date", "2026-01-01", "--force"});
        QVERIFY(p.waitForStarted());
        // Wait for what the folder shows: a temporary file.
        while (p.state() == QProcess::Running) {
            const QStringList names = FolderNames(dir.path());
            if (std::any_of(names.begin(), names.end(), [](const QString& n) { return n.startsWith('.'); })) {
                ::kill(pid_t(p.processId()), signal);
                break;
            }
        }
        QVERIFY(p.waitForFinished(60000));
        // QProcess reports a process ended by a signal as CrashExit. The program must therefore
        // clean up and still end by the signal; a normal exit with an error code would not count
        // as caught.
        if (p.exitStatus() == QProcess::CrashExit) {
            caught = true;
            QStringList after = FolderNames(dir.path());
            // Keeps the names that begin with a dot, which are the temporary files. Outputs
            // finished before the signal may stay and are no failure.
            after.removeIf([](const QString& n) { return !n.startsWith('.'); });
            QCOMPARE(after, QStringList());
        }
        // Clears what this attempt left, so the next one starts from the folder as it was and
        // cannot take an old file for a new one.
        for (const QString& n : FolderNames(dir.path()))
            if (!before.contains(n))
                QVERIFY(QFile::remove(dir.filePath(n)));
    }
    QVERIFY2(caught, "the conversion always ended before the signal came");
}

void TestConvert::notesOnStderr_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("rate");
    QTest::addColumn<Gap>("gap");
    QTest::addColumn<QByteArray>("tail");      // bytes after the records
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("notes");    // a part of each line, in order

    const QStringList none;
    QTest::newRow("nothing to say") << 1000 << 100 << Gap{} << QByteArray() << none << QStringList{};
    // These arguments come after the "-o out.edf" that the test puts in front, so the command line
    // holds -o twice.
    QTest::newRow("records beyond the buffer") << 100005 << 100 << Gap{} << QByteArray() << QStringList{"-o", "out.csv"}
                                               << QStringList{"5 record(s) beyond the first 100000 are left out"};
    QTest::newRow("a partial last record") << 1000 << 100 << Gap{} << QByteArray(7, 'x') << none
                                           << QStringList{"the last 7 byte(s) are no whole record"};
    // 1001 samples of one channel in each file: all stored, the last record
    // filled up.
    QTest::newRow("samples left over at 300/s, in each file")
        << 2002 << 300 << Gap{1001, 500} << QByteArray() << none
        << QStringList{"out.edf: the last data record is filled up", "out-2.edf: the last data record is filled up"};
    // 101 samples and one copy make 102. The filled-up record is thus shorter than a second, which
    // would have taken 99 copies at 100/s.
    QTest::newRow("a record filled up") << 101 << 100 << Gap{} << QByteArray() << none
                                        << QStringList{"out.edf: the last data record is filled up with 1 copies"};
    QTest::newRow("--single: times after a gap shifted") << 1000 << 100 << Gap{400, 3000} << QByteArray()
                                                         << QStringList{"--single"}
                                                         << QStringList{"times after each gap are shifted by its length"};
    // Only the beginning of the text is compared, so the row does not depend on how many of the
    // 100 letters fit into the header.
    QTest::newRow("--patient cut") << 1000 << 100 << Gap{} << QByteArray() << QStringList{"--patient", QString(100, 'P')}
                                   << QStringList{"--patient is written as \"PPPP"};
    // EDF header texts are ASCII. The one character outside it becomes one question mark, not one
    // for each of its bytes in UTF-8.
    QTest::newRow("--recording beyond ASCII") << 1000 << 100 << Gap{} << QByteArray()
                                              << QStringList{"--recording", QStringLiteral("J\u00fcrgen's run")}
                                              << QStringList{"--recording is written as \"J?rgen's run\""};
    QTest::newRow("--rate far from the times' rate") << 1000 << 100 << Gap{} << QByteArray() << QStringList{"--rate", "50"}
                                                     << QStringList{"--rate 50, but the samples' times show 100.0 per second"};
}

// What is left out, filled up or shifted gets a line on stderr; nothing else.
void TestConvert::notesOnStderr()
{
    QFETCH(int, count);
    QFETCH(int, rate);
    QFETCH(Gap, gap);
    QFETCH(QByteArray, tail);
    QFETCH(QStringList, args);
    QFETCH(QStringList, notes);

    QTemporaryDir dir;
    QVERIFY(WriteDat(dir.filePath("rec.dat"), MakeRecording(count, rate, 3600000, 0x01, gap)));
    {
        QFile f(dir.filePath("rec.dat"));
        QVERIFY(f.open(QIODevice::Append));
        f.write(tail);
    }
    // --date is given in every row: without a log the program would add a note about the unknown
    // date, and the count of lines would not match.
    const RunResult r = RunConvert(QStringList{"rec.dat", "-o", "out.edf", "--date", "2026-01-01"} + args, dir.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    // Silence has to give an empty list. Splitting an empty text would give one empty element, and
    // the row with nothing to say would fail.
    const QList<QByteArray> lines = r.err.isEmpty() ? QList<QByteArray>() : r.err.chopped(1).split('\n');
    // The exact count makes an unexpected note fail as well as a missing one.
    QCOMPARE(lines.size(), notes.size());
    for (int k = 0; k < notes.size(); ++k)
        QVERIFY2(lines[k].startsWith("tq-convert: note: ") && lines[k].contains(notes[k].toUtf8()), r.err.constData());
}

// A comma separates the fields: the decimal mark is "." in every locale.
void TestConvert::csvDecimalPointInAnyLocale()
{
    QTemporaryDir dir;
    // A decimal-comma locale of its own, built from the system's sources.
    QProcess def;
    // The locale goes into the test's folder, so the system needs no German locale installed, just
    // the sources that localedef reads. LOCPATH below tells the C library to look there.
    def.start("localedef", {"-i", "de_DE", "-f", "UTF-8", dir.filePath("de_DE.UTF-8")});
    QVERIFY2(def.waitForFinished(60000) && def.exitCode() == 0, def.readAllStandardError().constData());
    QVERIFY(WriteDat(dir.filePath("rec.dat"), MakeRecording(100, 100, 3600000, 0x03)));

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LOCPATH", dir.path());
    env.insert("LC_ALL", "de_DE.UTF-8");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir.path());
    // These numbers never give a whole result: the step less 128.5 is an odd number of halves, and
    // times 3.9 that is an odd multiple of 1.95. Steps 128 and 129 give -1.95 and 1.95, so every
    // value must show its decimal mark.
    p.start(QStringLiteral(TQ_CONVERT_BINARY), {"rec.dat", "-o", "out.csv", "--gain", "3.9", "--offset", "128.5"});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    QFile f(dir.filePath("out.csv"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().chopped(1).split('\n');
    QCOMPARE(lines.size(), 101);
    for (const QByteArray& line : lines.mid(1)) {
        const QList<QByteArray> fields = line.split(',');
        // Time, index and two values. A decimal comma would split the values and raise the count.
        QCOMPARE(fields.size(), 4);
        bool ok = false;
        fields[2].toDouble(&ok);  // C locale
        QVERIFY2(ok && fields[2].contains('.'), line.constData());
    }
}

void TestConvert::csvOfOneSampleNeedsNoRate()
{
    QTemporaryDir dir;
    // The CSV takes each time from the sample itself, so no rate is needed. The EDF counterpart in
    // errors_data() fails, because a file in that format is built on a rate.
    QVERIFY(WriteDat(dir.filePath("rec.dat"), MakeRecording(1, 100, 3600000 + 5, 0x01)));
    const RunResult r = RunConvert({"rec.dat", "-o", "out.csv"}, dir.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QFile f(dir.filePath("out.csv"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY2(text.startsWith("time,index,I\n01:00:00.005,0,"), text.constData());
}

// Without -o the output is REC.edf; the log is found by the save's rule
// (data file = log name less its last four characters, plus ".dat"), so
// "run1.lg" belongs to "run.dat".
void TestConvert::logFoundByTheSaveNameRule()
{
    QTemporaryDir dir;
    const Recording rec = MakeRecording(200, 100, 10 * 3600000, 0x01);
    QVERIFY(WriteDat(dir.filePath("run.dat"), rec));
    // "run1.lg" less its last four characters is "run", and with ".dat" that gives the recording's
    // name. The log need not share the recording's base name or end in .log.
    QVERIFY(WriteLog(dir.filePath("run1.lg"), rec, QDateTime(QDate(2025, 6, 30), QTime(11, 0))));
    // By the same rule this name belongs to run.dat as well. Since it is no log, it must be passed
    // over without a word, which the check for empty stderr below confirms.
    QVERIFY(WriteBytes(dir.filePath("run2.lg"), "not a log\r\n"));

    const RunResult r = RunConvert({"run.dat"}, dir.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY(r.err.isEmpty());
    EdfFile e;
    QVERIFY(ReadEdf(dir.filePath("run.edf"), e));
    QCOMPARE(e.Start(), QDateTime(QDate(2025, 6, 30), QTime(10, 0)));

    // Without any log the date is unknown, and the user is told.
    QVERIFY(QFile::remove(dir.filePath("run1.lg")));
    // Needs an output name of its own, as run.edf from the first run would be refused. Only
    // run2.lg is left now, which cannot give a date.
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
    QVERIFY(r.out.startsWith("Usage: tq-convert [OPTION...] REC.dat"));
    // How to find the gain from the calibration rectangle.
    QVERIFY(r.out.contains("1 mV rectangle"));
    // 1 mV is 1000 uV, so the gain in microvolts per step is 1000 over the rectangle's height in
    // steps: a height of 200 gives 5. This is the value that --gain expects.
    QVERIFY(r.out.contains("gain = 1000 / (top - bottom)"));
}

// Creates a QCoreApplication and no GUI, so the tests run without a display. The moc file is
// included after it because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestConvert)
#include "tst_convert.moc"
