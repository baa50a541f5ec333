// FileSave: the operator's answers, the refusal of existing names, the files
// written, and failures while writing.

#include "Clock.h"
#include "Formats.h"
#include "LogFile.h"
#include "FileSizeLimit.h"
#include "RecordingTestSupport.h"
#include "SaveFlow.h"
#include "ScriptedDialogs.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <optional>
#include <stdexcept>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Marks a cancelled file dialog in a list of answers: Script turns it into an empty optional,
// whereas an empty string stays a real, empty name.
const QString Cancel = QStringLiteral("<cancel>");
const QString Unchanged = QStringLiteral("<unchanged>");
// The value DataFileName starts with. It lies outside the temporary folder, so a test can tell a
// save that never set the name from one that did.
const QString PreviousDataFile = QStringLiteral("/earlier/previous.dat");

// One FileSave with everything it touches, in a fresh temporary folder.
struct SaveFixture {
    // The order of the members matters: ctx is built from those above it and works on them
    // directly, which is why a test sees the new name in DataFileName after FileSave(f.ctx). Keep
    // ctx last.
    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    TFileDialog SaveDialog1{TFileDialog::Save, QStringLiteral("ECG Log File|*.log"), QStringLiteral("log"), {}};
    TRecording recording;
    TSampleRecord FileHeader;
    QString DataFileName = PreviousDataFile;
    // HeadFor spells out this moment as "1 Jan 2026 12:00:00"; change both together.
    FixedClock clock{QDateTime(QDate(2026, 1, 1), QTime(12, 0))};
    TimeFormatter formats;
    SaveContext ctx{dialogs, SaveDialog1, recording, FileHeader, DataFileName, clock, formats};

    // An empty name stays empty, because filePath("") would give the folder itself and the empty
    // answer could not be tested.
    QString Path(const QString& name) const { return name.isEmpty() ? name : dir.filePath(name); }

    // Queues one answer for the confirmation and then one for each time the file dialog opens. As
    // FileSave asks again after a refused or empty name, the list has to end with Cancel or with a
    // name that can be saved.
    void Script(bool confirm, const QStringList& answers)
    {
        dialogs.confirmAnswers.enqueue(confirm);
        for (const QString& a : answers) {
            if (a == Cancel)
                dialogs.fileAnswers.enqueue(std::nullopt);
            else
                dialogs.fileAnswers.enqueue(Path(a));
        }
    }
};

// The expected start of a log file, up to the first sample. It holds five line ends, the 5 in the
// line counts of the tests below.
QByteArray HeadFor(const QString& logPath)
{
    return "CORVAN ECG Data : " + logPath.toLatin1()
        + "\r\nFile created: 1 Jan 2026 12:00:00\r\n\r\n"
          "TIME    \tI\tII\tIII\tVR\tVL\tVF\tC1\tRESP\r\n\r\n";
}

// Every entry below the folder, hidden ones included, with its size.
QStringList ListAll(const QString& path)
{
    QStringList out;
    // System is needed for FIFOs and dangling links, which refusedNames puts in the folder;
    // without it they would be missing from the list.
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // A link is listed with -1, as size() would follow it to its target. Contents are not
        // compared, so a test that cares about a file of unchanged size also reads it.
        out << it.filePath() + u' ' + QString::number(it.fileInfo().isSymLink() ? -1 : it.fileInfo().size());
    }
    // The iterator promises no order, and two lists are compared as a whole.
    out.sort();
    return out;
}


} // namespace

class TestSaveFlow : public QObject {
    Q_OBJECT

private slots:
    void dataFileName_data();
    void dataFileName();

    void endings_data();
    void endings();
    void refusalShowsBoxAndOffersNameAgain();

    void filesByteExact_data();
    void filesByteExact();
    void fullRecordingEveryLineMatchesItsTime();
    void headerCarriesLoadedBytes();

    void refusedNames_data();
    void refusedNames();

    void failuresWhileWriting_data();
    void failuresWhileWriting();
    void longNamesSave_data();
    void longNamesSave();
};

void TestSaveFlow::dataFileName_data()
{
    // The rule behind the rows: the last four characters go, whatever they are, and ".dat" is
    // added. "rec1.lg" loses "1.lg" and becomes "rec.dat", the same data file that "rec2.lg" would
    // get.
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("data");
    QTest::newRow(".log swapped") << "C:\\ECG\\rec1.log" << "C:\\ECG\\rec1.dat";
    QTest::newRow("last four dropped") << "C:\\ECG\\rec1.lg" << "C:\\ECG\\rec.dat";
    // "record" loses "cord", which leaves "re".
    QTest::newRow("no extension") << "/x/record" << "/x/re.dat";
    QTest::newRow("upper case") << "/x/A.LOG" << "/x/A.dat";
    QTest::newRow("exactly four") << ".log" << ".dat";
    // With fewer than four characters nothing is left of the name, so only ".dat" remains.
    QTest::newRow("shorter than four") << "abc" << ".dat";
    QTest::newRow("empty") << "" << ".dat";
}

void TestSaveFlow::dataFileName()
{
    QFETCH(QString, log);
    QFETCH(QString, data);
    QCOMPARE(DataFileNameFor(log), data);
}

void TestSaveFlow::endings_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("existing");     // files made before the save
    // What FileSave returns: false only for the answer No. Cancelling the file dialog still gives
    // true, so true does not mean that files were written.
    QTest::addColumn<bool>("done");
    QTest::addColumn<QString>("dataFileName");     // relative, or Unchanged
    QTest::addColumn<QStringList>("shown");        // the boxes and dialogs in order
    // The log comes first and the data file second; endings() picks them by index.
    QTest::addColumn<QStringList>("written");      // log and data file, if any

    const QStringList none;
    QTest::newRow("No") << false << none << none << false << Unchanged
                        << QStringList{"confirm"} << none;
    QTest::newRow("Yes then cancel") << true << QStringList{Cancel} << none << true << Unchanged
                                     << QStringList{"confirm", "file"} << none;
    // DataFileName takes the new name as soon as one is chosen, before the check for existing
    // files, and keeps it when the operator then cancels.
    QTest::newRow("data file exists, then cancel")
        << true << QStringList{"rec1.log", Cancel} << QStringList{"rec1.dat"} << true << "rec1.dat"
        << QStringList{"confirm", "file", "error", "file"} << none;
    QTest::newRow("log file exists, then cancel")
        << true << QStringList{"rec1.log", Cancel} << QStringList{"rec1.log"} << true << "rec1.dat"
        << QStringList{"confirm", "file", "error", "file"} << none;
    QTest::newRow("refused, then a free name")
        << true << QStringList{"a.log", "b.log"} << QStringList{"a.dat"} << true << "b.dat"
        << QStringList{"confirm", "file", "error", "file"} << QStringList{"b.log", "b.dat"};
    // An empty name brings no error box, just the file dialog once more.
    QTest::newRow("empty name asks again")
        << true << QStringList{"", "c.log"} << none << true << "c.dat"
        << QStringList{"confirm", "file", "file"} << QStringList{"c.log", "c.dat"};
    QTest::newRow("new name") << true << QStringList{"rec1.log"} << none << true << "rec1.dat"
                              << QStringList{"confirm", "file"} << QStringList{"rec1.log", "rec1.dat"};
    QTest::newRow("rec1.lg gives rec.dat")
        << true << QStringList{"rec1.lg"} << none << true << "rec.dat"
        << QStringList{"confirm", "file"} << QStringList{"rec1.lg", "rec.dat"};
    // "session" loses "sion", so the data file is "ses.dat".
    QTest::newRow("name without .log")
        << true << QStringList{"session"} << none << true << "ses.dat"
        << QStringList{"confirm", "file"} << QStringList{"session", "ses.dat"};
}

// Runs one scripted save per row and checks the return value, the order of the dialogs, the data
// file name and what is in the folder afterwards.
void TestSaveFlow::endings()
{
    QFETCH(bool, confirm);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, existing);
    QFETCH(bool, done);
    QFETCH(QString, dataFileName);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, written);

    SaveFixture f;
    QVERIFY(f.dir.isValid());
    for (const QString& e : existing)
        QVERIFY(WriteBytes(f.Path(e), "old"));
    FillRandom(f.recording, 3, 1);
    f.Script(confirm, answers);

    QCOMPARE(FileSave(f.ctx), done);
    QCOMPARE(f.dialogs.Kinds(), shown);
    // The table holds bare names, while FileSave works with full paths, hence Path() here.
    QCOMPARE(f.DataFileName, dataFileName == Unchanged ? PreviousDataFile : f.Path(dataFileName));
    QCOMPARE(f.dialogs.shown.first().text, QStringLiteral("Do you want to save te actual Data?"));

    // Only the pre-existing files and the written pair are there; the
    // pre-existing ones are untouched.
    QStringList expectedFiles = existing + written;
    // entryList returns the names sorted, so the joined list has to be sorted as well.
    expectedFiles.sort();
    QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files, QDir::Name), expectedFiles);
    for (const QString& e : existing)
        QCOMPARE(ReadAll(f.Path(e)), QByteArray("old"));
    if (!written.isEmpty()) {
        // A header of 16 bytes and three records of 16 bytes make 64.
        QCOMPARE(ReadAll(f.Path(written[1])).size(), 16 * (3 + 1));
        // Five line ends in the head and one per sample make 8.
        QCOMPARE(ReadAll(f.Path(written[0])).count("\r\n"), 5 + 3);
    }
}

void TestSaveFlow::refusalShowsBoxAndOffersNameAgain()
{
    SaveFixture f;
    QVERIFY(WriteBytes(f.Path("rec1.dat"), "old"));
    f.Script(true, {"rec1.log", Cancel});
    QVERIFY(FileSave(f.ctx));

    // Must come before the indexed access below: a failed comparison leaves the function, so
    // shown[2] and shown[3] exist from here on.
    QCOMPARE(f.dialogs.shown.size(), 4);
    const auto& box = f.dialogs.shown[2];
    QCOMPARE(box.kind, QStringLiteral("error"));
    QCOMPARE(box.caption, QStringLiteral(" Error creating File"));
    QCOMPARE(box.text, QStringLiteral("Invalid Filename or File already existing"));
    // The dialog opens again offering the refused name.
    QCOMPARE(f.dialogs.shown[3].text, f.Path("rec1.log"));
    QVERIFY(!QFile::exists(f.Path("rec1.log")));
}

void TestSaveFlow::filesByteExact_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("logLines");
    QTest::newRow("empty recording") << 0 << QByteArray();
    // Milliseconds are cut off, not rounded: 11:59:59.999 stays 11:59:59. Channel values appear as
    // unsigned decimals up to 255, and a tab follows the last one too.
    QTest::newRow("three samples") << 3
                                   << QByteArray("11:59:59\t1\t2\t3\t4\t5\t6\t7\t8\t\r\n"
                                                 "12:00:00\t128\t130\t2\t0\t0\t0\t0\t255\t\r\n"
                                                 "12:00:00\t0\t0\t0\t0\t0\t0\t0\t0\t\r\n");
}

void TestSaveFlow::filesByteExact()
{
    QFETCH(int, count);
    QFETCH(QByteArray, logLines);
    SaveFixture f;
    TSampleRecord* buffer = f.recording.SampleBuffer();
    buffer[0] = Record(QTime(11, 59, 59, 999), {1, 2, 3, 4, 5, 6, 7, 8});
    buffer[1] = Record(QTime(12, 0, 0, 250), {128, 130, 2, 0, 0, 0, 0, 255});
    buffer[2] = Record(QTime(12, 0, 0, 999), {});
    // A record behind the recording is never written.
    buffer[count] = Record(QTime(13, 0), {9, 9, 9});
    f.recording.PacketCount = count;
    f.Script(true, {"rec.log"});
    QVERIFY(FileSave(f.ctx));

    // The data file opens with a record of its own: all zero for a fresh FileHeader, except for
    // the 5 at offset 8.
    QByteArray dat = QByteArray::fromHex("00000000000000000500000000000000");
    for (int i = 0; i < count; ++i)
        dat += RecordBytes(buffer[i]);
    QCOMPARE(ReadAll(f.Path("rec.dat")).toHex(' '), dat.toHex(' '));
    QCOMPARE(ReadAll(f.Path("rec.log")), HeadFor(f.Path("rec.log")) + logLines);
}

void TestSaveFlow::fullRecordingEveryLineMatchesItsTime()
{
    // 100000 samples over some 333 seconds: every line carries the time text
    // of its own second, whatever the writer caches.
    SaveFixture f;
    FillRandom(f.recording, SampleCapacity, 7);
    f.Script(true, {"full.log"});
    QVERIFY(FileSave(f.ctx));

    const QByteArray data = ReadAll(f.Path("full.dat"));
    // 16 bytes of header and 100000 records of 16 bytes.
    QCOMPARE(data.size(), 1600016);
    // The records in the file are the same bytes as in memory, so a change to the layout of
    // TSampleRecord changes the file format and fails here.
    QCOMPARE(data.mid(16), QByteArray(reinterpret_cast<const char*>(f.recording.SampleBuffer()),
                                      16 * SampleCapacity));

    const QByteArray log = ReadAll(f.Path("full.log"));
    const QByteArray head = HeadFor(f.Path("full.log"));
    QVERIFY(log.startsWith(head));
    QByteArray expected;
    expected.reserve(log.size());
    for (int i = 0; i < SampleCapacity; ++i) {
        const TSampleRecord& r = f.recording.SampleBuffer()[i];
        // The time text is formatted anew for each sample, so a stale text reused by the writer
        // shows up as a difference.
        expected += SampleLine(r, f.formats.TimeOfDay(r.TimeOfDay));
    }
    QVERIFY(log.mid(head.size()) == expected);
    QCOMPARE(log.count("\r\n"), 5 + SampleCapacity);
}

// A header that was loaded earlier is written back byte for byte, apart from offset 8, where the 4
// becomes 5. The same change is made in FileHeader itself, as Channels[0] shows.
void TestSaveFlow::headerCarriesLoadedBytes()
{
    SaveFixture f;
    DecodeRecord(QByteArray::fromHex("0102030405060708040a0b0c0d0e0f10").constData(), f.FileHeader);
    f.Script(true, {"again.log"});
    QVERIFY(FileSave(f.ctx));
    QCOMPARE(ReadAll(f.Path("again.dat")).toHex(), QByteArray("0102030405060708050a0b0c0d0e0f10"));
    QCOMPARE(f.FileHeader.Channels[0], std::uint8_t(5));
}

void TestSaveFlow::refusedNames_data()
{
    // name: chosen in the test's folder; entry: what is already there
    // ("dir:x", "fifo:x", "link:x" to a missing target, "ro:x" a read-only
    // file), or "".
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("entry");
    // "run.dat" loses ".dat" and gets it back, so log and data would go to the same file. Nothing
    // exists beforehand, so a check for existing files would not catch it.
    QTest::newRow("name ends in .dat: both files one path") << "run.dat" << "";
    // The last four characters are "/a.b", slash included, which turns "sub/a.b" into "sub.dat"
    // beside the folder.
    QTest::newRow("data file would leave the folder") << "sub/a.b" << "dir:sub";
    // The whole name "x.lg" is dropped, which leaves a bare ".dat" in the folder.
    QTest::newRow("data file would have no name") << "x.lg" << "";
    QTest::newRow("data file would be the folder's hidden .dat") << "sub/x.lg" << "dir:sub";
    QTest::newRow("log name is a folder") << "dir.log" << "dir:dir.log";
    QTest::newRow("data name is a folder") << "rec.log" << "dir:rec.dat";
    // Opening a FIFO for writing waits until someone reads from it, so a save that tried would
    // hang the test.
    QTest::newRow("log name is a FIFO") << "pipe.log" << "fifo:pipe.log";
    QTest::newRow("data name is a FIFO") << "pipe.log" << "fifo:pipe.dat";
    // QFile::exists() follows links and reports false for a missing target, so the link itself has
    // to be noticed.
    QTest::newRow("data name is a dangling link") << "link.log" << "link:link.dat";
    QTest::newRow("data file is read-only") << "ro.log" << "ro:ro.dat";
}

// Each of these is refused like an existing name: the box, the dialog again
// (here cancelled), and nothing in the folder is created, opened or changed.
void TestSaveFlow::refusedNames()
{
    QFETCH(QString, name);
    QFETCH(QString, entry);
    SaveFixture f;
    QDir dir(f.dir.path());
    // An empty entry gives an empty kind and matches no branch: the folder stays empty.
    const QString kind = entry.section(u':', 0, 0);
    const QString entryName = entry.section(u':', 1);
    if (kind == "dir")
        QVERIFY(dir.mkdir(entryName));
    else if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(f.Path(entryName)).constData(), 0644), 0);
    else if (kind == "link")
        QVERIFY(QFile::link(f.Path("nowhere"), f.Path(entryName)));
    else if (kind == "ro") {
        QVERIFY(WriteBytes(f.Path(entryName), "old"));
        QVERIFY(QFile::setPermissions(f.Path(entryName), QFileDevice::ReadOwner));
    }
    // Taken after the entry is made and before the save, so the comparison at the end covers the
    // save alone.
    const QStringList before = ListAll(f.dir.path());
    FillRandom(f.recording, 5, 2);
    f.Script(true, {name, Cancel});

    QVERIFY(FileSave(f.ctx));  // returns from the cancelled dialog
    QCOMPARE(f.dialogs.Kinds(), (QStringList{"confirm", "file", "error", "file"}));
    QCOMPARE(f.dialogs.shown[2].caption, QStringLiteral(" Error creating File"));
    QCOMPARE(f.dialogs.shown[2].text, QStringLiteral("Invalid Filename or File already existing"));
    QCOMPARE(f.dialogs.shown[3].text, f.Path(name));  // offered again
    QCOMPARE(ListAll(f.dir.path()), before);
    if (kind == "ro")
        QCOMPARE(ReadAll(f.Path(entryName)), QByteArray("old"));
}

void TestSaveFlow::failuresWhileWriting_data()
{
    // The tests run as root, for whom read-only files and folders are still
    // writable; these fail for root as well.
    QTest::addColumn<QString>("logName");
    QTest::addColumn<int>("fileSizeLimit");  // bytes, 0 for none
    QTest::addColumn<int>("samples");
    QTest::addColumn<QString>("why");        // part of the error text

    QTest::newRow("folder does not exist") << "missing/rec.log" << 0 << 10 << "missing/rec.log";
    // 1000 samples need 16 + 16000 = 16016 bytes of data, nearly twice the limit, so writing
    // breaks off midway. The expected text is the system's message for EFBIG.
    QTest::newRow("cut by a file size limit") << "big.log" << 8192 << 1000 << "File too large";
    // One byte more than the file system takes in a name: the cause is
    // named, not a missing folder.
    QTest::newRow("name of 256 bytes") << QString(252, u'n') + ".log" << 0 << 10 << "File name too long";
}

// A failed save names the chosen file and the cause, and leaves nothing new
// in the folder: no cut file that would load as a shorter recording, no
// temporary file.
void TestSaveFlow::failuresWhileWriting()
{
    QFETCH(QString, logName);
    QFETCH(int, fileSizeLimit);
    QFETCH(int, samples);
    QFETCH(QString, why);

    SaveFixture f;
    QVERIFY(WriteBytes(f.Path("other.dat"), "kept"));
    const QStringList before = ListAll(f.dir.path());
    FillRandom(f.recording, samples, 3);
    f.Script(true, {logName});

    {
        // Lives only in this block, so that the limit covers the save and not the checks after it.
        std::optional<FileSizeLimit> limit;
        if (fileSizeLimit > 0)
            limit.emplace(fileSizeLimit);
        try {
            FileSave(f.ctx);
            QFAIL("no exception");
        } catch (const std::runtime_error& e) {
            const QString text = QString::fromUtf8(e.what());
            QVERIFY2(text.contains(why), e.what());
            // Either file of the pair may be the one that failed, so both names are accepted.
            QVERIFY2(text.contains(f.Path(logName)) || text.contains(DataFileNameFor(f.Path(logName))), e.what());
            // The message must not show the name of a temporary file. The whole text is searched,
            // so a temporary folder below a hidden directory would fail here too.
            QVERIFY2(!text.contains(QStringLiteral("XXXXXX")) && !text.contains(QStringLiteral("/.")), e.what());
        }
    }
    // No error box: a failed write leaves FileSave as an exception, unlike a refused name, which
    // is handled inside it.
    QCOMPARE(f.dialogs.Kinds(), (QStringList{"confirm", "file"}));
    // The new name is kept even though the save failed.
    QCOMPARE(f.DataFileName, DataFileNameFor(f.Path(logName)));
    QCOMPARE(ListAll(f.dir.path()), before);
    QCOMPARE(ReadAll(f.Path("other.dat")), QByteArray("kept"));
}

void TestSaveFlow::longNamesSave_data()
{
    // Names the file system takes (255 bytes at most): both files saved under
    // them, although the temporary files lie beside them in the same folder.
    QTest::addColumn<QString>("logName");
    // ".log" takes four of the bytes. Close to 255 there is no room to lengthen the name for a
    // temporary file.
    for (int bytes : {248, 250, 251, 254, 255})
        QTest::addRow("%d bytes", bytes) << QString(bytes - 4, u'n') + ".log";
    // Bytes, not characters: 125 two-byte characters and one more byte.
    QTest::newRow("255 bytes of UTF-8") << QString(125, QChar(0xE4)) + "n.log";
}

void TestSaveFlow::longNamesSave()
{
    QFETCH(QString, logName);
    // Guards the table: the limit applies to the single name, not the path. The data file's name
    // is just as long, as ".dat" replaces ".log".
    QVERIFY(QFile::encodeName(logName).size() <= 255);
    SaveFixture f;
    FillRandom(f.recording, 20, 4);
    f.Script(true, {logName});
    QVERIFY(FileSave(f.ctx));
    QCOMPARE(f.dialogs.Kinds(), (QStringList{"confirm", "file"}));
    const QString dat = DataFileNameFor(f.Path(logName));
    QCOMPARE(ReadAll(dat).size(), 16 * 21);
    QVERIFY(ReadAll(f.Path(logName)).startsWith("CORVAN ECG Data : "));
    // Those two and nothing else: no temporary file is left.
    QCOMPARE(QDir(f.dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
}

QTEST_GUILESS_MAIN(TestSaveFlow)
#include "tst_saveflow.moc"
