// Link capture files: the bytes on disk, reading them back, a file cut short
// by a killed writer, and files that are no capture.

#include "Capture.h"
#include "HexBytes.h"

#include <QtTest>

#include <QTemporaryDir>
#include <QtEndian>

#include <sys/stat.h>

namespace {

// Owns its bytes, so a record can be kept and compared after the reader has moved on.
struct Rec {
    qint64 us;
    CaptureDirection dir;
    QByteArray bytes;
};

// Stops at the first Next that returns false, whatever the reason. Whether the file ended well or
// broke off has to be asked from the reader's Ending() afterwards.
QList<Rec> ReadAll(CaptureReader& reader)
{
    QList<Rec> out;
    CaptureRecord r;
    while (reader.Next(r))
        out << Rec{r.TimeUs, r.Direction, r.Bytes.toByteArray()};
    return out;
}

// A file that cannot be opened gives the same empty array as an empty one.
QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A capture with three records of every kind of content.
const QList<Rec>& Sample()
{
    // The sizes, 12, 8, 0 and 70000 bytes, are built into offsets further down, so changing them
    // breaks those tests. Two records share a time, the third is empty, and the last goes beyond
    // 16 bits in length and 32 bits in time.
    static const QList<Rec> records{
        {5, CaptureDirection::Sent, Hex("53 31 41 31 35 31 4D 30 45 30 43 07")},
        {1234, CaptureDirection::Received, Hex("F8 00 10 20 30 00 FD 00")},
        {1234, CaptureDirection::Received, QByteArray()},
        {9000000123LL, CaptureDirection::Received, QByteArray(70000, '\xF9')},
    };
    return records;
}

// Returns the file as read back after closing, or an empty array if opening or a write failed;
// callers check for that.
QByteArray WriteSample(const QString& path)
{
    CaptureWriter w;
    if (!w.Open(path, 1700000000123456LL))
        return QByteArray();
    for (const Rec& r : Sample())
        if (!w.Write(r.us, r.dir, r.bytes))
            return QByteArray();
    w.Close();
    return FileBytes(path);
}

}  // namespace

class TestCapture : public QObject {
    Q_OBJECT

private slots:
    void bytesOnDisk();
    void roundTrip();
    void recordsAreOnDiskBeforeClose();
    void truncated_data();
    void truncated();
    void refused_data();
    void refused();
    void damagedRecordEndsReading();
    void implausibleTimeEndsReading_data();
    void implausibleTimeEndsReading();
    void nonRegularFileRefused();
    void unwritableFile();

private:
    // Shared by the tests and removed with the object. A file from an earlier test is still there
    // in later ones, hence the different names.
    QTemporaryDir dir_;
};

void TestCapture::bytesOnDisk()
{
    const QString path = dir_.filePath("disk.tqcap");
    CaptureWriter w;
    // The eight bytes of the start time all differ, so a wrong byte order shows: they must appear
    // from 08 down to 01.
    QVERIFY(w.Open(path, 0x0102030405060708LL));
    QVERIFY(w.Write(0x1122334455LL, CaptureDirection::Received, Hex("F9 00 48")));
    QVERIFY(w.Write(7, CaptureDirection::Sent, Hex("49")));
    // The header takes 32 bytes and a record 13 before its content: 8 for the time, 1 for the
    // direction, 4 for the length. With 3 and 1 bytes of content that makes 62.
    QCOMPARE(w.Size(), qint64(32 + 13 + 3 + 13 + 1));
    w.Close();
    // In this notation 00*12 is a run of twelve zero bytes.
    QCOMPARE(HexText(FileBytes(path)),
             QStringLiteral("89 54 51 43 0D 0A 1A 0A 01 00 20 00 08 07 06 05 04 03 02 01 00*12 "
                            "55 44 33 22 11 00 00 00 52 03 00 00 00 F9 00 48 "
                            "07 00*7 53 01 00 00 00 49"));
}

void TestCapture::roundTrip()
{
    const QString path = dir_.filePath("round.tqcap");
    QVERIFY(!WriteSample(path).isEmpty());

    CaptureReader reader;
    QVERIFY2(reader.Open(path), qPrintable(reader.Error()));
    QCOMPARE(reader.Version(), 1);
    QCOMPARE(reader.StartUnixUs(), 1700000000123456LL);
    const QList<Rec> got = ReadAll(reader);
    QCOMPARE(reader.Ending(), CaptureReader::End::Clean);
    QCOMPARE(got.size(), Sample().size());
    for (qsizetype i = 0; i < got.size(); ++i) {
        QCOMPARE(got[i].us, Sample()[i].us);
        QCOMPARE(got[i].dir, Sample()[i].dir);
        QCOMPARE(got[i].bytes, Sample()[i].bytes);
    }
    // After a clean end the offset has passed the last record: 32 + 4 * 13 + 70020 = 70104 bytes.
    QCOMPARE(reader.Offset(), QFileInfo(path).size());
}

// Nothing waits in the writer: a killed process leaves every record written.
void TestCapture::recordsAreOnDiskBeforeClose()
{
    const QString path = dir_.filePath("open.tqcap");
    CaptureWriter w;
    QVERIFY(w.Open(path, 0));
    QVERIFY(w.Write(1, CaptureDirection::Received, Hex("FA 00 0F")));
    // The writer is still open here, so the reader sees just what has reached the file by now.
    CaptureReader reader;
    QVERIFY(reader.Open(path));
    const QList<Rec> got = ReadAll(reader);
    QCOMPARE(got.size(), 1);
    QCOMPARE(got[0].bytes, Hex("FA 00 0F"));
    // The file ends on a record boundary, and that alone makes it clean: no closing mark is
    // expected.
    QCOMPARE(reader.Ending(), CaptureReader::End::Clean);
}

void TestCapture::truncated_data()
{
    QTest::addColumn<int>("cut");      // bytes removed from the end
    QTest::addColumn<int>("records");  // whole records left
    QTest::addColumn<bool>("clean");
    QTest::newRow("whole file") << 0 << 4 << true;
    QTest::newRow("last record's bytes cut") << 1 << 3 << false;
    // The header of the last record is whole and announces 70000 bytes, none of which follow. The
    // record must not be handed out.
    QTest::newRow("only the last header left") << 70000 << 3 << false;
    QTest::newRow("inside the last record header") << 70005 << 3 << false;
    // 70000 bytes and their 13 of header are gone, so the file stops at a record boundary and
    // cannot be told from a complete one.
    QTest::newRow("exactly before the last record") << 70013 << 3 << true;
    // Beyond the last record this takes the empty third one, 13 bytes, and 3 of the second
    // record's 8 bytes.
    QTest::newRow("inside the second record") << 70013 + 13 + 3 << 1 << false;
}

void TestCapture::truncated()
{
    QFETCH(int, cut);
    QFETCH(int, records);
    QFETCH(bool, clean);
    const QByteArray full = WriteSample(dir_.filePath("full.tqcap"));
    QVERIFY(!full.isEmpty());
    const QString path = dir_.filePath("cut.tqcap");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(full.left(full.size() - cut));
    f.close();

    CaptureReader reader;
    QVERIFY(reader.Open(path));
    const QList<Rec> got = ReadAll(reader);
    QCOMPARE(got.size(), records);
    for (qsizetype i = 0; i < got.size(); ++i)
        QCOMPARE(got[i].bytes, Sample()[i].bytes);
    // A row that is not clean leaves open which other ending is reported.
    QCOMPARE(reader.Ending() == CaptureReader::End::Clean, clean);
}

void TestCapture::refused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");
    // Twelve bytes and a run of 20 zeros make the full 32 of a header.
    QByteArray header = Hex("89 54 51 43 0D 0A 1A 0A 01 00 20 00 00*20");
    QByteArray version2 = header;
    version2[8] = 2;
    QTest::newRow("empty file") << QByteArray() << "not a link capture";
    QTest::newRow("text") << QByteArray("rate=100,amp=2\nchannels=I+II+III\n") << "not a link capture";
    QTest::newRow("raw packets") << Hex("F8 00 10 20 30 F9 00 48 FA 00 0F FC 00 5F") << "not a link capture";
    // One byte short of a header as well, yet the error must be about the magic: that is checked
    // before the length.
    QTest::newRow("magic with line ends changed") << Hex("89 54 51 43 0A 1A 0A 01 00 20 00 00*20")
                                                  << "not a link capture";
    QTest::newRow("later version") << version2 << "version 2 is not supported";
    QTest::newRow("header cut short") << header.left(25) << "header is cut short";
}

// The same bytes are refused from memory and from a file, with the same message.
void TestCapture::refused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    CaptureReader memory;
    QVERIFY(!memory.OpenBytes(bytes));
    QVERIFY2(memory.Error().contains(error), qPrintable(memory.Error()));

    const QString path = dir_.filePath("refused.bin");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    CaptureReader file;
    QVERIFY(!file.Open(path));
    QCOMPARE(file.Error(), memory.Error());
    CaptureRecord r;
    // A reader whose file was refused hands out no record.
    QVERIFY(!file.Next(r));
}

void TestCapture::damagedRecordEndsReading()
{
    QByteArray bytes = WriteSample(dir_.filePath("damaged.tqcap"));
    // The second record begins at 32 + 13 + 12 = 57, and its direction follows 8 bytes of time, at
    // 65.
    bytes[32 + 13 + 12 + 8] = 'X';  // direction of the second record
    CaptureReader reader;
    QVERIFY(reader.OpenBytes(bytes));
    QCOMPARE(ReadAll(reader).size(), 1);
    QCOMPARE(reader.Ending(), CaptureReader::End::Damaged);
    // The offset stays at the start of the record that could not be read, 57, and not at the bad
    // byte.
    QCOMPARE(reader.Offset(), qint64(32 + 13 + 12));
}

void TestCapture::implausibleTimeEndsReading_data()
{
    QTest::addColumn<QList<qint64>>("times");  // of the records, in order
    QTest::addColumn<int>("read");             // records read before the end
    QTest::addColumn<QString>("why");          // part of EndingText(); empty: clean
    // 366 days, or 31622400000000 µs. The LL makes the product 64 bits wide; as an int it would
    // overflow.
    const qint64 year = 366LL * 24 * 3600 * 1000000;
    QTest::newRow("in order") << QList<qint64>{0, 10, 10, 5000000} << 4 << QString();
    QTest::newRow("second record at 10^15 us") << QList<qint64>{0, 1000000000000000LL, 2000} << 1 << "beyond any session";
    // The limit itself is still accepted; the next row goes one microsecond beyond it.
    QTest::newRow("a year to the microsecond") << QList<qint64>{0, year} << 2 << QString();
    QTest::newRow("a year and a microsecond") << QList<qint64>{0, year + 1} << 1 << "beyond any session";
    // Equal times are fine, as the first row shows, but 4999 after 5000 is not. The good record
    // after it is not read either.
    QTest::newRow("time going back") << QList<qint64>{0, 5000, 4999, 6000} << 2 << "goes back";
    QTest::newRow("before the start") << QList<qint64>{-1, 0} << 0 << "goes back";
}

// A time stamp no session can have ends the records as a damaged one does:
// a reader that went on would count through years of empty seconds.
void TestCapture::implausibleTimeEndsReading()
{
    QFETCH(QList<qint64>, times);
    QFETCH(int, read);
    QFETCH(QString, why);
    QByteArray bytes = Hex("89 54 51 43 0D 0A 1A 0A 01 00 20 00 00*20");
    for (qint64 t : times) {
        // Builds the record header by hand: time at byte 0, direction at 8, length at 9, numbers
        // with the lowest byte first. This way the test does not depend on what the writer
        // accepts.
        QByteArray rec(13, '\0');
        qToLittleEndian<qint64>(t, rec.data());
        rec[8] = 'R';
        qToLittleEndian<quint32>(2, rec.data() + 9);
        bytes += rec + Hex("F8 00");
    }
    CaptureReader reader;
    QVERIFY(reader.OpenBytes(bytes));
    QCOMPARE(ReadAll(reader).size(), read);
    QCOMPARE(reader.Ending(), why.isEmpty() ? CaptureReader::End::Clean : CaptureReader::End::BadTime);
    QVERIFY2(why.isEmpty() ? reader.EndingText().isEmpty() : reader.EndingText().contains(why),
             qPrintable(reader.EndingText()));
    // Each record is 13 + 2 = 15 bytes long, so after one good record the offset is 47, the start
    // of the one refused.
    QCOMPARE(reader.Offset(), qint64(32 + 15 * read));
}

// Nobody writes to the FIFO: an open that waited would hang.
void TestCapture::nonRegularFileRefused()
{
    const QString fifo = dir_.filePath("fifo.tqcap");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    // A directory and a device must be turned away with the same message as the FIFO.
    for (const QString& path : {fifo, dir_.path(), QStringLiteral("/dev/null")}) {
        CaptureReader reader;
        QVERIFY(!reader.Open(path));
        QVERIFY2(reader.Error().contains("not a regular file"), qPrintable(reader.Error()));
    }
}

void TestCapture::unwritableFile()
{
    CaptureWriter w;
    QVERIFY(!w.Open(dir_.filePath("no/such/dir/x.tqcap"), 0));
    QVERIFY(!w.Error().isEmpty());
    // Writing after a failed Open has to report failure, so a caller who missed the first error
    // learns of it here.
    QVERIFY(!w.Write(0, CaptureDirection::Received, Hex("F8")));
    CaptureReader r;
    QVERIFY(!r.Open(dir_.filePath("missing.tqcap")));
    QVERIFY(!r.Error().isEmpty());
}

// Runs without an application object, which files and temporary directories do not need.
QTEST_APPLESS_MAIN(TestCapture)
#include "tst_capture.moc"
