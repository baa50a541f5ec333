// The .dat record and the .log lines, byte by byte.

#include "DataFile.h"
#include "Formats.h"
#include "LogFile.h"
#include "RecordingTestSupport.h"

#include <QBuffer>
#include <QTest>

#include <cstring>
#include <stdexcept>

class TestRecordingFormats : public QObject {
    Q_OBJECT

private slots:
    void recordIsLittleEndianDoubleThenChannels();
    void recordRoundTrip();
    void writeRecordAppends16Bytes();
    void writeRecordThrowsUnlessAll16Written_data();
    void writeRecordThrowsUnlessAll16Written();
    void readRecord_data();
    void readRecord();
    void headerTest_data();
    void headerTest();

    void columnHeaderIs34Characters();
    void logHeadLines();
    void sampleLineAtNoonQuarter();
    void sampleLineFields_data();
    void sampleLineFields();
    void fileNameIsWrittenAsLatin1();
    void logWritesThrowOnRefusingDevice();
};

void TestRecordingFormats::recordIsLittleEndianDoubleThenChannels()
{
    const TSampleRecord r = Record(QTime(12, 0), {1, 2, 3, 4, 5, 6, 7, 255});
    QCOMPARE(r.TimeOfDay, 0.5);
    // 0.5 is 0x3FE0000000000000.
    QCOMPARE(RecordBytes(r).toHex(' '),
             QByteArray("00 00 00 00 00 00 e0 3f 01 02 03 04 05 06 07 ff"));
}

void TestRecordingFormats::recordRoundTrip()
{
    TSampleRecord r;
    r.TimeOfDay = 0.123456789012345;
    for (int k = 0; k < 8; ++k)
        r.Channels[k] = std::uint8_t(31 * k + 7);
    char b[16];
    EncodeRecord(r, b);
    TSampleRecord back;
    DecodeRecord(b, back);
    QCOMPARE(back.TimeOfDay, r.TimeOfDay);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(back.Channels), 8),
             QByteArray(reinterpret_cast<const char*>(r.Channels), 8));
}

void TestRecordingFormats::writeRecordAppends16Bytes()
{
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    const TSampleRecord a = Record(QTime(0, 0), {5});
    const TSampleRecord b = Record(QTime(23, 59, 59, 999), {0, 0, 0, 0, 0, 0, 0, 9});
    WriteRecord(buf, a);
    WriteRecord(buf, b);
    QCOMPARE(buf.data(), RecordBytes(a) + RecordBytes(b));
}

void TestRecordingFormats::writeRecordThrowsUnlessAll16Written_data()
{
    QTest::addColumn<int>("accepted");
    QTest::addColumn<QString>("why");
    QTest::newRow("nothing") << 0 << "No space left on test device";
    QTest::newRow("15 bytes") << 15 << "";
}

void TestRecordingFormats::writeRecordThrowsUnlessAll16Written()
{
    QFETCH(int, accepted);
    QFETCH(QString, why);
    RefusingDevice dev(accepted);
    try {
        WriteRecord(dev, Record(QTime(12, 0), {1}));
        QFAIL("no exception");
    } catch (const std::runtime_error& e) {
        // The device's own error text, when it gives one.
        QVERIFY2(QString::fromUtf8(e.what()).contains(why), e.what());
    }
}

void TestRecordingFormats::readRecord_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("whole");
    QTest::addColumn<QByteArray>("recordAfter");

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
    DecodeRecord(QByteArray(16, '\xAA').constData(), r);
    QCOMPARE(ReadRecord(buf, r), whole);
    QCOMPARE(RecordBytes(r), recordAfter);
}

void TestRecordingFormats::headerTest_data()
{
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
    QCOMPARE(qstrlen(LogColumnHeader), 34u);
}

void TestRecordingFormats::logHeadLines()
{
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    WriteLogHead(buf, QStringLiteral("/data/ecg/rec1.log"), QStringLiteral("1 Jan 2026 12:00:00"));
    QCOMPARE(buf.data(),
             QByteArray("CORVAN ECG Data : /data/ecg/rec1.log\r\n"
                        "File created: 1 Jan 2026 12:00:00\r\n"
                        "\r\n"
                        "TIME    \tI\tII\tIII\tVR\tVL\tVF\tC1\tRESP\r\n"
                        "\r\n"));
}

void TestRecordingFormats::sampleLineAtNoonQuarter()
{
    // The tests run in the C locale, whose long time format is HH:mm:ss.
    const TimeFormatter formats;
    const TSampleRecord r = Record(QTime(12, 0, 0, 250), {128, 130, 2, 0, 0, 0, 0, 255});
    const QByteArray line = SampleLine(r, formats.TimeOfDay(r.TimeOfDay));
    QCOMPARE(line, QByteArray("12:00:00\t128\t130\t2\t0\t0\t0\t0\t255\t\r\n"));
    QCOMPARE(line.size(), 33);

    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    WriteSampleLine(buf, r, formats.TimeOfDay(r.TimeOfDay));
    QCOMPARE(buf.data(), line);
}

void TestRecordingFormats::sampleLineFields_data()
{
    QTest::addColumn<QByteArray>("channels");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("all zero") << QByteArray(8, '\0') << QByteArray("T\t0\t0\t0\t0\t0\t0\t0\t0\t\r\n");
    QTest::newRow("all 255") << QByteArray(8, '\xFF')
                             << QByteArray("T\t255\t255\t255\t255\t255\t255\t255\t255\t\r\n");
    QTest::newRow("digit boundaries") << QByteArray::fromHex("01090a0b63646465")
                                      << QByteArray("T\t1\t9\t10\t11\t99\t100\t100\t101\t\r\n");
    QTest::newRow("247 full scale, 248") << QByteArray::fromHex("f7f8000000000000")
                                         << QByteArray("T\t247\t248\t0\t0\t0\t0\t0\t0\t\r\n");
}

void TestRecordingFormats::sampleLineFields()
{
    QFETCH(QByteArray, channels);
    QFETCH(QByteArray, expected);
    TSampleRecord r;
    std::memcpy(r.Channels, channels.constData(), 8);
    QCOMPARE(SampleLine(r, QStringLiteral("T")), expected);

    // Appending adds the same bytes behind what is there.
    QByteArray out("prefix");
    AppendSampleLine(out, r, "T");
    QCOMPARE(out, "prefix" + expected);
}

void TestRecordingFormats::fileNameIsWrittenAsLatin1()
{
    const QByteArray head = LogHead(QStringLiteral("/d/Prüfung\u20AC.log"), QStringLiteral("x"));
    QVERIFY(head.startsWith(QByteArray("CORVAN ECG Data : /d/Pr\xFC" "fung?.log\r\n")));
}

void TestRecordingFormats::logWritesThrowOnRefusingDevice()
{
    RefusingDevice none(0);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             WriteLogHead(none, QStringLiteral("a.log"), QStringLiteral("now")));

    RefusingDevice partial(10);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             WriteSampleLine(partial, TSampleRecord(), QStringLiteral("12:00:00")));
}

QTEST_GUILESS_MAIN(TestRecordingFormats)
#include "tst_recording_formats.moc"
