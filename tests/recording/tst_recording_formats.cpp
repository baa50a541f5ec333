// The .dat record and the .log lines, byte by byte.

#include "DataFile.h"
#include "Formats.h"
#include "LogFile.h"
#include "RecordingTestSupport.h"

#include <QBuffer>
#include <QDataStream>
#include <QTest>

#include <cstring>
#include <initializer_list>
#include <stdexcept>

// Pins down the exact bytes of the binary sample record and of the text log, in both directions
// where a reader exists. Qt Test runs each _data slot first and then calls the slot of the same
// name once per row, which fetches its columns by name. Expected values are mostly literal bytes
// or come from the two small helpers here, so a mistake in the encoder does not pass into the
// expectation. In-memory buffers stand in for files, and a device that takes a limited number of
// bytes drives the failure cases. The tests share no state, so each can run alone.
class TestRecordingFormats : public QObject {
    Q_OBJECT

private slots:
    void recordBytes_data();
    void recordBytes();
    void writesThrowUnlessAllWritten_data();
    void writesThrowUnlessAllWritten();
    void readRecord_data();
    void readRecord();
    void headerTest_data();
    void headerTest();

    void columnHeaderIs34Characters();
    void logHeadLines();
    void sampleLineFields_data();
    void sampleLineFields();
    void fileNameIsWrittenAsLatin1();
};

namespace {

// A record's 16 bytes built independently of the code under test: the time
// of day as a little-endian IEEE double, then the eight channel bytes.
QByteArray LittleEndianRecord(double timeOfDay, const QByteArray& channels)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // QDataStream writes big-endian unless told otherwise, so without this the eight bytes of the
    // double would come out reversed.
    out.setByteOrder(QDataStream::LittleEndian);
    out.setFloatingPointPrecision(QDataStream::DoublePrecision);
    out << timeOfDay;
    return bytes + channels;
}

// Fills from the front and leaves the remaining bytes zero: {5} gives 05 followed by seven zero
// bytes. Pass at most eight values, since the index is not checked against the array's size.
QByteArray ChannelBytes(std::initializer_list<int> values)
{
    QByteArray b(8, '\0');
    int k = 0;
    for (int v : values)
        b[k++] = char(v);
    return b;
}

}  // namespace

void TestRecordingFormats::recordBytes_data()
{
    // Noon is half a day, so its time is stored as 0.5. The first row spells out its bytes as a
    // literal, which fixes the byte order without relying on LittleEndianRecord; the other rows
    // use that helper.
    QTest::addColumn<double>("timeOfDay");
    QTest::addColumn<QByteArray>("channels");
    QTest::addColumn<QByteArray>("bytes");

    // 0.5 is 0x3FE0000000000000.
    QTest::newRow("noon: little-endian double, then the channels")
        << Record(QTime(12, 0), {}).TimeOfDay << ChannelBytes({1, 2, 3, 4, 5, 6, 7, 255})
        << QByteArray::fromHex("000000000000e03f01020304050607ff");
    QTest::newRow("midnight") << 0.0 << ChannelBytes({5}) << LittleEndianRecord(0.0, ChannelBytes({5}));
    const double lastMs = Record(QTime(23, 59, 59, 999), {}).TimeOfDay;
    QTest::newRow("last millisecond of the day")
        << lastMs << ChannelBytes({0, 0, 0, 0, 0, 0, 0, 9}) << LittleEndianRecord(lastMs, ChannelBytes({0, 0, 0, 0, 0, 0, 0, 9}));
    // Every bit of the double survives.
    const QByteArray spread = ChannelBytes({7, 38, 69, 100, 131, 162, 193, 224});
    QTest::newRow("full-precision fraction")
        << 0.123456789012345 << spread << LittleEndianRecord(0.123456789012345, spread);
}

void TestRecordingFormats::recordBytes()
{
    QFETCH(double, timeOfDay);
    QFETCH(QByteArray, channels);
    QFETCH(QByteArray, bytes);
    TSampleRecord r;
    r.TimeOfDay = timeOfDay;
    // Copies exactly eight bytes, so every row must supply eight channels.
    std::memcpy(r.Channels, channels.constData(), 8);

    QCOMPARE(RecordBytes(r), bytes);

    TSampleRecord back;
    // Decodes the expected bytes rather than the output of RecordBytes, so matching mistakes in
    // the encoder and decoder cannot cancel out.
    DecodeRecord(bytes.constData(), back);
    QCOMPARE(back.TimeOfDay, timeOfDay);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(back.Channels), 8), channels);

    // Each write appends the 16 bytes behind what is there.
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    // Two different records are written so that both order and position count: 32 bytes are
    // expected, the 6:00 record first.
    WriteRecord(buf, Record(QTime(6, 0), {42}));
    WriteRecord(buf, r);
    QCOMPARE(buf.data(), RecordBytes(Record(QTime(6, 0), {42})) + bytes);
}

void TestRecordingFormats::writesThrowUnlessAllWritten_data()
{
    // The counts cover both a device that takes nothing and one that stops partway, as with 15
    // bytes of a 16-byte record.
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("accepted");
    QTest::addColumn<QString>("why");  // the device's own error text, when it gives one
    QTest::newRow("record, nothing taken") << "record" << 0 << "No space left on test device";
    QTest::newRow("record, 15 of 16 bytes") << "record" << 15 << "";
    QTest::newRow("log head, nothing taken") << "log head" << 0 << "No space left on test device";
    QTest::newRow("sample line, 10 bytes") << "sample line" << 10 << "";
}

void TestRecordingFormats::writesThrowUnlessAllWritten()
{
    QFETCH(QString, what);
    QFETCH(int, accepted);
    QFETCH(QString, why);
    RefusingDevice dev(accepted);
    try {
        if (what == "record")
            WriteRecord(dev, Record(QTime(12, 0), {1}));
        else if (what == "log head")
            WriteLogHead(dev, QStringLiteral("a.log"), QStringLiteral("now"));
        else
            WriteSampleLine(dev, TSampleRecord(), QStringLiteral("12:00:00"));
        // Reached only when the write returns normally, which means a short write went unreported.
        QFAIL("no exception");
    } catch (const std::runtime_error& e) {
        // The device's text need only occur somewhere in the message, so the writer may add its
        // own wording around it.
        QVERIFY2(QString::fromUtf8(e.what()).contains(why), e.what());
    }
}

void TestRecordingFormats::readRecord_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("whole");
    QTest::addColumn<QByteArray>("recordAfter");

    // The filler differs from every byte of the full record, so it shows which bytes a short read
    // left alone. With 7 bytes of input, the expected record is those 7 followed by 9 filler
    // bytes.
    const QByteArray before = QByteArray(16, '\xAA');
    const QByteArray full = QByteArray::fromHex("000000000000e03f0102030405060708");
    QTest::newRow("16 bytes") << full << true << full;
    QTest::newRow("more than 16 reads 16") << full + "xyz" << true << full;
    QTest::newRow("7 bytes land, rest kept")
        << full.left(7) << false << full.left(7) + before.mid(7);
    QTest::newRow("15 bytes land") << full.left(15) << false << full.left(15) + before.mid(15);
    QTest::newRow("empty leaves record") << QByteArray() << false << before;
}

void TestRecordingFormats::readRecord()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, whole);
    QFETCH(QByteArray, recordAfter);

    QBuffer buf(&input);
    buf.open(QIODevice::ReadOnly);
    TSampleRecord r;
    // Gives the record known contents before the read; otherwise the bytes that a short read does
    // not reach could not be compared.
    DecodeRecord(QByteArray(16, '\xAA').constData(), r);
    QCOMPARE(ReadRecord(buf, r), whole);
    QCOMPARE(RecordBytes(r), recordAfter);
}

void TestRecordingFormats::headerTest_data()
{
    // The mark sits at byte offset 8, the first channel byte behind the double. The last row has 5
    // at offsets 0 and 9 but 0 at offset 8, so it must be refused.
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("mark 5, rest zero") << QByteArray::fromHex("00000000000000000500000000000000") << true;
    QTest::newRow("mark 5, rest not zero") << QByteArray::fromHex("0102030405060708050a0b0c0d0e0f10") << true;
    QTest::newRow("mark 4") << QByteArray::fromHex("00000000000000000400000000000000") << false;
    QTest::newRow("5 in another byte") << QByteArray::fromHex("05000000000000000005000000000000") << false;
}

void TestRecordingFormats::headerTest()
{
    QFETCH(QByteArray, header);
    QFETCH(bool, accepted);
    TSampleRecord h;
    DecodeRecord(header.constData(), h);
    QCOMPARE(IsDataFileHeader(h), accepted);
}

void TestRecordingFormats::columnHeaderIs34Characters()
{
    QCOMPARE(QByteArray(LogColumnHeader), QByteArray("TIME    \tI\tII\tIII\tVR\tVL\tVF\tC1\tRESP"));
    // Eight characters for the padded TIME, eight tabs and 18 characters of channel names make 34.
    // The line ending is not part of the constant.
    QCOMPARE(qstrlen(LogColumnHeader), 34u);
}

void TestRecordingFormats::logHeadLines()
{
    QBuffer buf;
    // Opened without the Text flag, so no line-ending translation takes place and each \r\n must
    // come from the writer itself.
    buf.open(QIODevice::WriteOnly);
    WriteLogHead(buf, QStringLiteral("/data/ecg/rec1.log"), QStringLiteral("1 Jan 2026 12:00:00"));
    QCOMPARE(buf.data(),
             QByteArray("CORVAN ECG Data : /data/ecg/rec1.log\r\n"
                        "File created: 1 Jan 2026 12:00:00\r\n"
                        "\r\n"
                        "TIME    \tI\tII\tIII\tVR\tVL\tVF\tC1\tRESP\r\n"
                        "\r\n"));
}

void TestRecordingFormats::sampleLineFields_data()
{
    QTest::addColumn<QString>("time");
    QTest::addColumn<QByteArray>("channels");
    QTest::addColumn<QByteArray>("expected");
    // The tests run in the C locale, whose long time format is HH:mm:ss; the
    // quarter second is dropped. 33 bytes.
    const TimeFormatter formats;
    // Every channel is followed by a tab, the last one included, so a line ends in tab, carriage
    // return, line feed.
    QTest::newRow("a quarter second after noon")
        << formats.TimeOfDay(Record(QTime(12, 0, 0, 250), {}).TimeOfDay)
        << ChannelBytes({128, 130, 2, 0, 0, 0, 0, 255})
        << QByteArray("12:00:00\t128\t130\t2\t0\t0\t0\t0\t255\t\r\n");
    QTest::newRow("all zero") << "T" << QByteArray(8, '\0') << QByteArray("T\t0\t0\t0\t0\t0\t0\t0\t0\t\r\n");
    // Catches channels treated as signed: 0xFF must print as 255, not -1.
    QTest::newRow("all 255") << "T" << QByteArray(8, '\xFF')
                             << QByteArray("T\t255\t255\t255\t255\t255\t255\t255\t255\t\r\n");
    // The values step across the changes from one to two digits (9, 10) and from two to three (99,
    // 100).
    QTest::newRow("digit boundaries") << "T" << QByteArray::fromHex("01090a0b63646465")
                                      << QByteArray("T\t1\t9\t10\t11\t99\t100\t100\t101\t\r\n");
    QTest::newRow("247 full scale, 248") << "T" << QByteArray::fromHex("f7f8000000000000")
                                         << QByteArray("T\t247\t248\t0\t0\t0\t0\t0\t0\t\r\n");
}

void TestRecordingFormats::sampleLineFields()
{
    QFETCH(QString, time);
    QFETCH(QByteArray, channels);
    QFETCH(QByteArray, expected);
    // TimeOfDay is not set here because the time in the expected line comes from the text passed
    // in.
    TSampleRecord r;
    std::memcpy(r.Channels, channels.constData(), 8);
    QCOMPARE(SampleLine(r, time), expected);

    // Appending adds the same bytes behind what is there.
    QByteArray out("prefix");
    AppendSampleLine(out, r, time.toLatin1());
    QCOMPARE(out, "prefix" + expected);

    // Writing puts the same bytes on the device.
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    WriteSampleLine(buf, r, time);
    QCOMPARE(buf.data(), expected);
}

void TestRecordingFormats::fileNameIsWrittenAsLatin1()
{
    // Latin-1 holds ü as the single byte FC but has no euro sign, which becomes a question mark.
    // The expected literal is split after \xFC because the following f is also a hex digit and
    // would be read as part of the escape.
    const QByteArray head = LogHead(QStringLiteral("/d/Prüfung\u20AC.log"), QStringLiteral("x"));
    QVERIFY(head.startsWith(QByteArray("CORVAN ECG Data : /d/Pr\xFC" "fung?.log\r\n")));
}

// Starts the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestRecordingFormats)
#include "tst_recording_formats.moc"
